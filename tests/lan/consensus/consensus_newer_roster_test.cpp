// Tills handed a newer roster before the branch's first roster step: a replaced store or a new till
// knows only the newer roster, and a candidate's votes must be a majority of every roster its
// voters know. A till that still hears a second leader of its term, or a log that differs from
// what it committed, stops leading and granting.
#include "tests/lan/consensus/branch_rules.h"

namespace consensus_test {
namespace {

using namespace pos;

const Voters kFirst{"t1", "t2", "t3"}, kSecond{"t2", "t3", "t4"};

class NewerRoster : public BranchRules {
 protected:
  // Epoch 1 is {t1, t2, t3} with its first voter t1 off: nothing commits. The owner then replaces
  // t1 by t4. t2 opens again handed epoch 2, on an empty store unless it keeps its own; t4 is new;
  // t3 keeps the node it opened with epoch 1 and is handed epoch 2 as its target.
  void replace_first_voter(bool t2_keeps_store) {
    for (const char* id : {"t1", "t2", "t3"}) open(id, kFirst, 1);
    down_ = {"t1"};
    run_until(10000);
    ASSERT_TRUE(leaders().empty());
    if (!t2_keeps_store) wipe("t2");
    open("t2", kSecond, 2);
    open("t4", kSecond, 2);
    store_roster(scope_of("t3"), kSecond, 2, Json{{"epoch", 2}});
    node("t3").apply_roster(kSecond, 2, Json{{"epoch", 2}}, now_);
  }

  // {t2, t4} and {t1, t3} cannot reach each other.
  void split() {
    blocked_.clear();
    for (const char* a : {"t2", "t4"})
      for (const char* b : {"t1", "t3"}) {
        blocked_.insert({a, b});
        blocked_.insert({b, a});
      }
  }

  // Heals the network, hands every till epoch 2, and lets the leader move the branch there.
  void heal_and_settle() {
    blocked_.clear();
    granting_ = false;
    for (auto& [id, made] : nodes_)
      if (!down_.contains(id)) made->apply_roster(kSecond, 2, Json{{"epoch", 2}}, now_);
    publish_until(now_ + 60000);
    ASSERT_FALSE(HasFatalFailure());
    run_until(now_ + 5000);
    ASSERT_FALSE(HasFatalFailure());
    expect_one_branch(kSecond);
  }

  // `voter` answers `candidate`'s vote request of its current term on an empty log, by hand, while
  // the network between them may drop everything else.
  void vote_across(const std::string& candidate, const std::string& voter) {
    LanOutbox answer;
    node(voter).handle_consensus_message(candidate, vote_request(candidate, row(candidate).current_term, 0, 0), now_,
                                         answer);
    LanOutbox next;
    for (OutgoingLanMessage& message : answer)
      if (message.to == candidate) node(candidate).handle_consensus_message(voter, message.message, now_, next);
    deliver(std::move(next), now_);
  }

  Voters first_step_voters(const std::string& id) {
    auto entry = store(id).real().load_log_entry(1);
    if (!entry.ok() || !*entry || (*entry)->kind != "roster_change") return {};
    return (*entry)->payload.at("voters").get<Voters>();
  }
};

// t2 and t4 know only epoch 2, t3 knows both epochs. Split, no side leads: on empty logs t2 needs
// t3 and t4, t1 needs t2 and t3. Once they meet, t2 forms the only branch.
TEST_F(NewerRoster, TillsOnEmptyStoresHandedTheNewerRosterFormTheOnlyBranch) {
  replace_first_voter(false);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(node("t2").initial_roster().epoch, 2);
  EXPECT_EQ(node("t3").known_rosters(), (std::map<int64_t, Voters>{{1, kFirst}, {2, kSecond}}));
  down_.clear();
  split();
  run_until(40000);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(leaders_.empty());
  heal_and_settle();
  EXPECT_EQ(leaders(), (std::vector<std::string>{"t2"}));
  // t1, which the owner removed, stops campaigning once handed epoch 2 and works on its own.
  EXPECT_EQ(node("t1").role(), NodeRole::solo_leased);
  EXPECT_EQ(first_step_voters("t3"), kSecond);
}

// t2 keeps its store, so it keeps epoch 1 and knows epoch 2 as its target: no side of the split
// holds a majority of both, and nobody leads. Healed, the branch forms from epoch 1 and moves on.
TEST_F(NewerRoster, ATillThatKeepsItsStoreKeepsTheFirstRoster) {
  replace_first_voter(true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(node("t2").initial_roster().epoch, 1);
  EXPECT_EQ(node("t2").voters(), kFirst);
  down_.clear();
  split();
  run_until(40000);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(leaders_.empty());
  heal_and_settle();
  EXPECT_EQ(first_step_voters("t3"), kFirst);
  EXPECT_EQ(node("t1").role(), NodeRole::solo_leased);
}

// t1 never returns. Once t3 and the two tills handed epoch 2 agree, a majority of both epochs, the
// branch forms through epoch 2.
TEST_F(NewerRoster, WithTheFirstVoterLostTheBranchFormsThroughTheNewerRoster) {
  replace_first_voter(false);
  ASSERT_FALSE(HasFatalFailure());
  run_until(30000);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(leaders().size(), 1u);
  EXPECT_EQ(first_step_voters(leaders()[0]), kSecond);
  publish_until(now_ + 10000);
  ASSERT_FALSE(HasFatalFailure());
  expect_one_branch(kSecond);
  EXPECT_GE(node("t3").commit_seq(), 1);
}

// No till beside t1 knows epoch 2 (t3 is not handed it), so each side holds a majority of the only
// roster it knows. On empty logs neither side leads without a voter of the other, so nobody leads
// while they are apart; once they meet, one branch forms and nobody holds a conflict.
TEST_F(NewerRoster, TwoSidesThatNeverHeardOfEachOthersRosterFormOneBranchOnceTheyMeet) {
  for (const char* id : {"t1", "t2", "t3"}) open(id, kFirst, 1);
  down_ = {"t1"};
  run_until(10000);
  ASSERT_FALSE(HasFatalFailure());
  wipe("t2");
  open("t2", kSecond, 2);
  open("t4", kSecond, 2);
  down_.clear();
  split();
  for (; now_ < 40000; now_ += 100) {
    tick_all(now_);
    grant_as_leaders();
  }
  EXPECT_TRUE(leaders_.empty());
  blocked_.clear();
  for (; now_ < 80000; now_ += 100) {
    tick_all(now_);
    grant_as_leaders();
  }
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(leaders().size(), 1u);
  for (auto& [id, made] : nodes_) EXPECT_FALSE(made->branch_conflict()) << id;
}

// t2, on its empty store, leads with the votes of t3 and t4 and commits its first step, epoch 2, with
// t3's copy; t4, which hears nothing after its vote, lacks it, and t2 is lost before t3 hears of the commit. With t1 lost too, t3 and t4 are a
// majority of epoch 2 but not of epoch 1, which t3 still counts while the step is uncommitted on
// its log: nobody leads. Once t2 is back with its store, the branch goes on through epoch 2.
TEST_F(NewerRoster, ATillHoldingTheFirstStepUncommittedWaitsForAMajorityOfTheFirstRoster) {
  replace_first_voter(false);
  ASSERT_FALSE(HasFatalFailure());
  blocked_ = {{"t2", "t4"}, {"t4", "t2"}};
  campaign("t2");
  ASSERT_TRUE(leaders().empty());
  vote_across("t2", "t4");
  ASSERT_EQ(leaders(), (std::vector<std::string>{"t2"}));
  ASSERT_EQ(node("t2").commit_seq(), 1);
  ASSERT_EQ(first_step_voters("t3"), kSecond);
  ASSERT_EQ(node("t3").commit_seq(), 0);
  down_ = {"t1", "t2"};
  blocked_.clear();
  run_until(now_ + 40000);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(leaders().empty());
  EXPECT_EQ(node("t3").commit_seq(), 0);
  down_ = {"t1"};
  open("t2", kSecond, 2);
  run_until(now_ + 30000);
  ASSERT_FALSE(HasFatalFailure());
  heal_and_settle();
  EXPECT_EQ(first_step_voters("t4"), kSecond);
}

// Why t3 and t4 must wait. t1 led with the votes of t2 and t3 while t3 knew only epoch 1 and
// committed its first step with t3's copy (t2 heard nothing after its vote); t3 never heard of the
// commit. t2, on its empty store, won term 2 with t4's vote (both know
// only epoch 2), sent its own first step to t3, which replaced the one it held uncommitted, and was
// lost. From what t3 and t4 hold this is the branch above; forming through epoch 2 alone would
// commit a second entry at sequence 1 beside t1's. They wait, and when t1 is back the two logs meet
// and stop instead.
TEST_F(NewerRoster, ThatWaitKeepsAReplacedCommittedEntryFromCommittingAgain) {
  for (const char* id : {"t1", "t2", "t3"}) open(id, kFirst, 1);
  blocked_ = {{"t1", "t2"}, {"t2", "t1"}};
  campaign("t1");
  vote_across("t1", "t2");
  ASSERT_EQ(leaders(), (std::vector<std::string>{"t1"}));
  blocked_.clear();
  down_ = {"t2"};
  ASSERT_EQ(node("t1").commit_seq(), 1);
  ASSERT_EQ(node("t3").commit_seq(), 0);
  auto first = store("t1").real().load_log_entry(1);
  ASSERT_TRUE(first.ok() && *first);
  down_ = {"t1"};
  wipe("t2");
  open("t4", kSecond, 2);
  store_roster(scope_of("t3"), kSecond, 2, Json{{"epoch", 2}});
  node("t3").apply_roster(kSecond, 2, Json{{"epoch", 2}}, now_);
  LanOutbox outbox;
  node("t4").handle_consensus_message("t2", vote_request("t2", 2, 0, 0), now_, outbox);
  ASSERT_EQ(sent<VoteResponse>(outbox, "t2").size(), 1u);
  ASSERT_TRUE(sent<VoteResponse>(outbox, "t2")[0].granted);
  outbox.clear();
  node("t3").handle_consensus_message("t2", append("t2", 2, 0, 0, {roster_step(1, 2, kSecond, 2)}, 0), now_, outbox);
  ASSERT_EQ(first_step_voters("t3"), kSecond);
  ASSERT_EQ(node("t3").commit_seq(), 0);
  run_until(now_ + 40000);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(leaders().empty());
  EXPECT_EQ(node("t3").commit_seq(), 0);
  EXPECT_EQ(node("t4").commit_seq(), 0);
  down_.clear();
  for (int64_t end = now_ + 40000; now_ < end; now_ += 100) tick_all(now_);
  for (const char* id : {"t3", "t4"}) EXPECT_EQ(node(id).commit_seq(), 0) << id;
  auto kept = store("t1").real().load_log_entry(1);
  ASSERT_TRUE(kept.ok() && *kept);
  EXPECT_EQ(**kept, **first);
  EXPECT_TRUE(leaders().empty());
  EXPECT_TRUE(node("t1").branch_conflict());
  EXPECT_TRUE(node("t3").branch_conflict());
}

// t1 leads the branch with t2 and t3 and grants receipt numbers. Then t2's store is replaced and it
// is handed epoch 2, whose first voter it is, beside t4, new; t1 is lost. Apart from t3, t2 and t4
// are a majority of epoch 2 on empty logs, and nothing they hold says the branch formed: t2 waits
// for t3, and once they meet t3 leads and hands both of them the branch's log.
TEST_F(NewerRoster, ATillWhoseStoreIsReplacedAfterTheBranchFormedWaitsForATillThatKeptTheLog) {
  for (const char* id : {"t1", "t2", "t3"}) open(id, kFirst, 1);
  campaign("t1");
  ASSERT_EQ(leaders(), (std::vector<std::string>{"t1"}));
  run_until(now_ + 2000);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GE(node("t3").commit_seq(), 2);
  auto grant = store("t3").real().load_log_entry(2);
  ASSERT_TRUE(grant.ok() && *grant);
  ASSERT_EQ((*grant)->kind, "lease_grant");
  down_ = {"t1"};
  wipe("t2");
  open("t2", kSecond, 2);
  open("t4", kSecond, 2);
  store_roster(scope_of("t3"), kSecond, 2, Json{{"epoch", 2}});
  node("t3").apply_roster(kSecond, 2, Json{{"epoch", 2}}, now_);
  for (const char* id : {"t2", "t4"}) {
    blocked_.insert({id, "t3"});
    blocked_.insert({"t3", id});
  }
  run_until(now_ + 40000);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(leaders_, (std::map<int64_t, std::string>{{1, "t1"}}));
  heal_and_settle();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(leaders(), (std::vector<std::string>{"t3"}));
  for (const char* id : {"t2", "t4"}) {
    auto held = store(id).real().load_log_entry(2);
    ASSERT_TRUE(held.ok() && *held) << id;
    EXPECT_EQ(**held, **grant) << id;
  }
}

// A candidate of a branch not yet formed counts a vote only beside a majority of each roster its
// voter reported; a voter of an earlier release names none, and counts only for an epoch the
// candidate knows.
TEST_F(ConsensusNode, BeforeTheBranchFormsVotesCountOnlyBesideMajoritiesOfTheirVotersRosters) {
  struct Answer {
    const char* from;
    int64_t epoch;
    std::optional<std::vector<KnownRoster>> rosters;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool leads;
  };
  std::vector<KnownRoster> both{{1, kFirst}, {2, kSecond}}, second_only{{2, kSecond}};
  const std::vector<Case> cases{
      {"a voter of the candidate's roster only", {{"t3", 1, std::vector<KnownRoster>{{1, kFirst}}}}, true},
      {"a voter that also knows epoch 2", {{"t3", 1, both}}, false},
      {"and a voter of epoch 2 that makes both majorities", {{"t3", 1, both}, {"t4", 2, second_only}}, true},
      {"an earlier release's voter of the candidate's epoch", {{"t2", 1, std::nullopt}}, true},
      {"an earlier release's voter of an epoch the candidate lacks", {{"t2", 2, std::nullopt}}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    wipe("t1");
    // An entry from before the branch's first step: a candidate on an empty log would need both
    // other voters whatever the rosters say.
    ASSERT_TRUE(store("t1").append_log_entries(entries(1, 1, 1), 0).ok());
    auto& t1 = open("t1", kFirst, 1);
    LanOutbox outbox;
    int64_t at = 100000 * static_cast<int64_t>(i);
    t1.tick(at, outbox);
    t1.tick(t1.election_deadline(), outbox);
    int64_t term = row("t1").current_term;
    for (const Answer& answer : c.answers)
      t1.handle_consensus_message(answer.from,
                                  VoteResponse{Envelope{1, term, answer.epoch, answer.from}, true, std::nullopt, answer.rosters},
                                  t1.election_deadline(), outbox);
    EXPECT_EQ(t1.role() == NodeRole::leader, c.leads) << c.name;
  }
}

// t3 knows epochs 1 and 2 and holds t2's first step and an entry of term 7, uncommitted as far as it
// knows; t2, which committed both, is lost. t1's vote alone is no majority of epoch 2, and t4,
// which epoch 1 does not list, refuses its vote for a longer log for good. t4's answer names the
// commit point it heard of: where t3 holds the same term there, t3 learns the branch formed and
// wins with t1. A commit point of another term, or past t3's log, teaches it nothing.
TEST_F(ConsensusNode, ACandidateLearnsTheBranchFormedFromAVotersCommitPoint) {
  struct Case {
    const char* name;
    std::optional<CommittedEntry> committed;
    bool leads;
  };
  const std::vector<Case> cases{
      {"t4 names the entry t3 holds", CommittedEntry{2, 7}, true},
      {"t4 names another term there", CommittedEntry{2, 6}, false},
      {"t4 names an entry past t3's log", CommittedEntry{3, 7}, false},
      {"t4 names none", std::nullopt, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string id = "t3-" + std::to_string(i);
    const Voters first{"t1", "t2", id};
    const Voters second{"t2", id, "t4"};
    auto& t3 = open(id, first, 1);
    store_roster(scope_of(id), second, 2, Json{{"epoch", 2}});
    t3.apply_roster(second, 2, Json{{"epoch", 2}}, 0);
    LanOutbox outbox;
    std::vector<LogEntry> log{roster_step(1, 7, first, 1)};
    log.push_back(entries(2, 2, 7)[0]);
    t3.handle_consensus_message("t2", append("t2", 7, 0, 0, log, 0), 100, outbox);
    ASSERT_EQ(t3.commit_seq(), 0) << c.name;
    ASSERT_FALSE(t3.formed()) << c.name;
    int64_t at = 100000;
    t3.tick(at, outbox);
    at = t3.election_deadline();
    t3.tick(at, outbox);
    int64_t term = row(id).current_term;
    t3.handle_consensus_message(
        "t1", VoteResponse{Envelope{1, term, 1, "t1"}, true, std::nullopt, std::vector<KnownRoster>{{1, first}}}, at,
        outbox);
    ASSERT_NE(t3.role(), NodeRole::leader) << c.name;
    t3.handle_consensus_message("t4",
                                VoteResponse{Envelope{1, term, 1, "t4"}, false, std::nullopt,
                                             std::vector<KnownRoster>{{2, second}}, c.committed},
                                at, outbox);
    EXPECT_EQ(t3.role() == NodeRole::leader, c.leads) << c.name;
    EXPECT_EQ(t3.commit_seq() >= 2, c.leads) << c.name;
  }
}

// t4 knows only epoch 2 and holds the branch's longest log. t3's vote, which reports epoch 1 too,
// counts only beside a majority of epoch 1, whose t1 t4 never knew to ask: the campaign asks it
// then, and wins with its vote.
TEST_F(ConsensusNode, ACandidateAsksTheVotersOfARosterAVoterReported) {
  const Voters first{"t1", "t2", "t3"}, second{"t2", "t3", "t4"};
  auto& t4 = open("t4", second, 2);
  LanOutbox outbox;
  std::vector<LogEntry> log{roster_step(1, 3, second, 2)};
  log.push_back(entries(2, 2, 3)[0]);
  t4.handle_consensus_message("t2", append("t2", 3, 0, 0, log, 0), 100, outbox);
  int64_t at = 100000;
  t4.tick(at, outbox);
  at = t4.election_deadline();
  outbox.clear();
  t4.tick(at, outbox);
  ASSERT_TRUE(sent<VoteRequest>(outbox, "t1").empty());
  int64_t term = row("t4").current_term;
  outbox.clear();
  t4.handle_consensus_message("t3",
                              VoteResponse{Envelope{1, term, 1, "t3"}, true, std::nullopt,
                                           std::vector<KnownRoster>{{1, first}, {2, second}}},
                              at, outbox);
  EXPECT_NE(t4.role(), NodeRole::leader);
  auto asked = sent<VoteRequest>(outbox, "t1");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].envelope.term, term);
  EXPECT_EQ(asked[0].last_log_seq, 2);
  EXPECT_TRUE(sent<VoteRequest>(outbox, "t2").empty());
  t4.handle_consensus_message(
      "t1", VoteResponse{Envelope{1, term, 1, "t1"}, true, std::nullopt, std::vector<KnownRoster>{{1, first}}}, at,
      outbox);
  EXPECT_EQ(t4.role(), NodeRole::leader);
}

// t1 leads term T; t2 follows it. An append of term T from another till tells each of them that a
// second leader holds that term: both hold the conflict, leave the lead, refuse what it sends,
// vote for nobody and propose nothing, and t1 never campaigns again.
TEST_F(ConsensusNode, ATillThatHearsASecondLeaderOfItsTermStopsLeadingAndGranting) {
  for (const char* id : {"t1", "t2", "t3"}) open(id, kFirst, 1);
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  ASSERT_EQ(node("t2").leader_id(), "t1");
  int64_t term = row("t1").current_term;
  for (const char* id : {"t1", "t2"}) {
    LanOutbox outbox;
    node(id).handle_consensus_message("t3", append("t3", term, 1, term, {}, 1), now_, outbox);
    auto answers = sent<AppendResponse>(outbox, "t3");
    ASSERT_EQ(answers.size(), 1u) << id;
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].error, "ERR_LOG_CONFLICT");
    ASSERT_TRUE(node(id).branch_conflict()) << id;
    EXPECT_NE(node(id).role(), NodeRole::leader);
  }
  EXPECT_EQ(*node("t2").branch_conflict(), "two leaders in term " + std::to_string(term) + ": t1 and t3");
  LanOutbox outbox;
  EXPECT_FALSE(node("t1").propose("lease_grant", Json::object(), now_, outbox).ok());
  node("t1").handle_consensus_message("t3", vote_request("t3", term + 5, 50, term), now_, outbox);
  auto votes = sent<VoteResponse>(outbox, "t3");
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_FALSE(votes[0].granted);
  for (int64_t at = now_; at < now_ + 30000; at += 100) node("t1").tick(at, outbox);
  EXPECT_TRUE(sent<VoteRequest>(outbox, "t2").empty());
  EXPECT_EQ(row("t1").current_term, term);
}

// t2 committed two entries. A leader sending another entry at a sequence t2 committed, by term or
// by content, is another branch's: t2 holds the conflict and keeps its own. The same entries sent
// again are taken as ever.
TEST_F(ConsensusNode, ATillSentAnotherEntryWhereItCommittedHoldsTheConflict) {
  auto committed = entries(1, 2, 1);
  struct Case {
    const char* name;
    LogEntry sent_second;
    bool conflict;
  };
  LogEntry other_payload = committed[1];
  other_payload.payload["entityId"] = "other";
  LogEntry other_term = committed[1];
  other_term.term = 2;
  const std::vector<Case> cases{
      {"the same entry again", committed[1], false},
      {"another payload in the same term", other_payload, true},
      {"another term", other_term, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string id = "t2-" + std::to_string(i);
    auto& t2 = open(id, {"t1", id, "t3"}, 1);
    LanOutbox outbox;
    t2.handle_consensus_message("t1", append("t1", 1, 0, 0, committed, 2), 100, outbox);
    ASSERT_EQ(t2.commit_seq(), 2) << c.name;
    outbox.clear();
    t2.handle_consensus_message("t3", append("t3", 3, 1, 1, {c.sent_second}, 2), 200, outbox);
    EXPECT_EQ(t2.branch_conflict().has_value(), c.conflict) << c.name;
    auto answers = sent<AppendResponse>(outbox, "t3");
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].ok, !c.conflict) << c.name;
    auto kept = store(id).real().load_log_entry(2);
    ASSERT_TRUE(kept.ok() && *kept);
    EXPECT_EQ(**kept, committed[1]) << c.name;
  }
}

}  // namespace
}  // namespace consensus_test
