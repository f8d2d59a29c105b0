// The roster a branch forms from, votes granted by term and log, a roster that cannot be read back,
// and the entry a new leader writes on taking office.
#include "tests/lan/consensus/branch_rules.h"

namespace consensus_test {
namespace {

using namespace pos;

// Epoch 1 is {t1, t2, t3} and t1 is off when the branch starts. The owner replaces t1 by t4; t2
// restarts handed epoch 2, t4 is new, t3 keeps the node it built from epoch 1, and t1 comes back
// holding epoch 1 while t2 cannot reach t3. The tills still form one branch from epoch 1.
TEST_F(BranchRules, TillsBuiltFromTwoRostersFormOneBranch) {
  Voters first{"t1", "t2", "t3"}, second{"t2", "t3", "t4"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, first, 1);
  down_ = {"t1"};
  run_until(10000);
  EXPECT_TRUE(leaders().empty());

  auto& t2 = open("t2", second, 2);
  EXPECT_EQ(t2.initial_roster().epoch, 1);
  EXPECT_EQ(t2.voters(), first);
  EXPECT_EQ(t2.target_roster().epoch, 2);
  open("t4", second, 2);
  down_.clear();
  blocked_ = {{"t2", "t3"}, {"t3", "t2"}};
  run_until(40000);
  ASSERT_FALSE(HasFatalFailure());
  // t1 leads from epoch 1, or t2, the first voter of epoch 2, with majorities of both epochs.
  ASSERT_EQ(leaders().size(), 1u);
  EXPECT_TRUE(leaders()[0] == "t1" || leaders()[0] == "t2") << leaders()[0];

  // Healed, and every till handed epoch 2: the branch moves to it one voter at a time.
  blocked_.clear();
  granting_ = false;
  for (const char* id : {"t1", "t2", "t3", "t4"}) node(id).apply_roster(second, 2, Json{{"epoch", 2}}, now_);
  publish_until(now_ + 60000);
  ASSERT_FALSE(HasFatalFailure());
  run_until(now_ + 5000);
  ASSERT_EQ(leaders().size(), 1u);
  std::set<int64_t> commits;
  for (const char* id : {"t2", "t3", "t4"}) {
    EXPECT_EQ(node(id).voters(), second) << id;
    commits.insert(node(id).commit_seq());
    EXPECT_EQ(node(id).state().applied_seq, node(id).commit_seq()) << id;
  }
  EXPECT_EQ(commits.size(), 1u);
  EXPECT_EQ(node("t1").role(), NodeRole::solo_leased);
  // The branch formed from epoch 1: its first step, the initial roster of its first leader.
  auto first_entry = store("t3").real().load_log_entry(1);
  ASSERT_TRUE(first_entry.ok() && *first_entry);
  EXPECT_EQ((*first_entry)->kind, "roster_change");
  EXPECT_EQ((*first_entry)->payload.at("voters").get<Voters>(), first);
}

// A till restarted with a later roster keeps the one it first ran under until the log holds a step;
// the roster it is handed is only its target.
TEST_F(ConsensusNode, ARosterHandedLaterNeverReplacesTheInitialOneOutsideTheLog) {
  open("t2", {"t1", "t2", "t3"}, 1);
  EXPECT_EQ(row("t2").roster_epoch, 1);
  store_roster(env_.scope_dir("retail", "t2"), {"t2", "t3", "t4"}, 2, Json{{"epoch", 2}});
  auto& reopened = open("t2", {"t2", "t3", "t4"}, 2);
  EXPECT_EQ(reopened.voters(), (Voters{"t1", "t2", "t3"}));
  EXPECT_EQ(reopened.roster_epoch(), 1);
  reopened.apply_roster({"t2", "t3", "t4"}, 3, Json{{"epoch", 3}}, 0);
  EXPECT_EQ(reopened.voters(), (Voters{"t1", "t2", "t3"}));
  // The initial roster's store read fails: the till stays off until the next try.
  store("t2").failing.insert("load_roster");
  auto made = new_consensus_node(settings("t2"), stores_.at("t2"), NodeRoster{{"t2", "t3", "t4"}, 2, Json()});
  EXPECT_FALSE(made.ok());
}

// The first leader writes its initial roster as the log's first step, in its own term, and it
// commits without any other proposal.
TEST_F(ConsensusNode, TheFirstLeaderWritesItsInitialRosterAsTheFirstStep) {
  for (const char* id : {"t1", "t2", "t3"}) open(id, {"t1", "t2", "t3"}, 1);
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  auto first = store("t1").real().load_log_entry(1);
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ((*first)->kind, "roster_change");
  EXPECT_EQ((*first)->term, row("t1").current_term);
  EXPECT_EQ((*first)->payload,
            (Json{{"document", Json{{"epoch", 1}}}, {"rosterEpoch", 1}, {"voters", Voters{"t1", "t2", "t3"}}}));
  EXPECT_EQ(node("t1").commit_seq(), 1);
  EXPECT_EQ(node("t1").state().roster_voters, (Voters{"t1", "t2", "t3"}));
}

// A leader whose store refused the opening step proposes nothing until that step is written: an
// entry of its term first would stand for the opening, and the log would never hold a roster step.
TEST_F(ConsensusNode, ALeaderProposesNothingBeforeItsOpeningStepIsWritten) {
  for (const char* id : {"t1", "t2", "t3"}) open(id, {"t1", "t2", "t3"}, 1);
  store("t1").failing.insert("append_log_entries");
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  Json lease{{"kind", "receipt_number"}, {"leaseId", "L1"}, {"rangeEnd", 50}, {"rangeStart", 1},
             {"scope", "receipts"}, {"terminalId", "t1"}, {"ttlMs", 0}};
  store("t1").failing.clear();
  LanOutbox outbox;
  auto seq = node("t1").propose("lease_grant", lease, now_, outbox);
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(*seq, 2);
  auto first = store("t1").real().load_log_entry(1);
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ((*first)->kind, "roster_change");
  deliver(std::move(outbox), now_);
  EXPECT_EQ(node("t1").commit_seq(), 2);
  EXPECT_EQ(node("t1").state().roster_voters, (Voters{"t1", "t2", "t3"}));
}

// A vote is granted by term and log alone, whatever roster the voter holds; the candidate counts
// only the voters of its own roster, and before its log holds a step only those answering with its
// own epoch.
TEST_F(ConsensusNode, VotesGoByTermAndLogAndCountOnlyTheCandidatesRoster) {
  struct Case {
    const char* name;
    Voters handed;  // the roster the voter was built with
    int64_t voter_last_seq;  // of a log of roster steps in term 1
    int64_t candidate_last_seq;
    bool granted;
  };
  std::vector<Case> cases = {
      {"restarted on an empty store with a roster that drops it", {"t1", "t2", "t4"}, 0, 0, true},
      {"listed by its roster", {"t1", "t2", "t3"}, 0, 0, true},
      {"a candidate whose log is ahead, to a till no roster lists", {"t2", "t4", "t5"}, 1, 7, true},
      {"a candidate whose log is behind", {"t1", "t2", "t3"}, 2, 1, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string id = "t3-" + std::to_string(i);
    for (int64_t seq = 1; seq <= c.voter_last_seq; ++seq)
      ASSERT_TRUE(store(id).append_log_entries({roster_step(seq, 1, c.handed, 2)}, 0).ok());
    store(id);
    store_roster(env_.scope_dir("retail", id), c.handed, 2, Json());
    auto made = new_consensus_node(settings("t3"), stores_.at(id), NodeRoster{c.handed, 2, Json()});
    ASSERT_TRUE(made.ok()) << c.name;
    pos::ConsensusNode t3 = std::move(made).value();
    LanOutbox outbox;
    t3.handle_consensus_message("t1", vote_request("t1", 3, c.candidate_last_seq, c.candidate_last_seq ? 1 : 0), 100,
                                outbox);
    auto answers = sent<VoteResponse>(outbox, "t1");
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].granted, c.granted) << c.name;
    EXPECT_EQ(row(id).voted_for, c.granted ? std::optional<std::string>("t1") : std::nullopt) << c.name;
  }

  auto& t1 = open("t1", {"t1", "t2", "t3"}, 1);
  LanOutbox outbox;
  t1.tick(0, outbox);
  t1.tick(t1.election_deadline(), outbox);
  int64_t term = row("t1").current_term;
  // A till outside its roster, and one of its roster answering with another epoch, count for nothing.
  t1.handle_consensus_message("t9", VoteResponse{Envelope{1, term, 1, "t9"}, true, std::nullopt}, 4000, outbox);
  t1.handle_consensus_message("t2", VoteResponse{Envelope{1, term, 2, "t2"}, true, std::nullopt}, 4000, outbox);
  EXPECT_NE(t1.role(), NodeRole::leader);
  t1.handle_consensus_message("t3", VoteResponse{Envelope{1, term, 1, "t3"}, true, std::nullopt}, 4000, outbox);
  // On its empty log t1 wins only with both other voters: its store may be a replaced one.
  EXPECT_NE(t1.role(), NodeRole::leader);
  t1.handle_consensus_message("t2", VoteResponse{Envelope{1, term, 1, "t2"}, true, std::nullopt}, 4000, outbox);
  EXPECT_EQ(t1.role(), NodeRole::leader);
}

// t2 stores the step that adds t4 while its store fails to read the log back: its roster is
// unknown, so it does not campaign on the voters it read before, until a read succeeds.
TEST_F(ConsensusNode, ATillThatCannotReadItsRosterBackNeitherCampaignsNorCounts) {
  auto& t2 = open("t2", {"t1", "t2", "t3"}, 1);
  LanOutbox outbox;
  t2.handle_consensus_message("t1", append("t1", 1, 0, 0, {roster_step(1, 1, {"t1", "t2", "t3"}, 1)}, 1), 100,
                              outbox);
  ASSERT_TRUE(t2.roster_known());
  store("t2").failing.insert("load_log_entries_from");
  t2.handle_consensus_message("t1", append("t1", 1, 1, 1, {roster_step(2, 1, {"t1", "t2", "t3", "t4"}, 2)}, 1),
                              200, outbox);
  EXPECT_FALSE(t2.roster_known());
  outbox.clear();
  for (int64_t now = 300; now <= 20000; now += 100) t2.tick(now, outbox);
  EXPECT_TRUE(sent<VoteRequest>(outbox, "t1").empty());
  EXPECT_EQ(row("t2").current_term, 1);

  store("t2").failing.clear();
  int64_t now = 20100;
  t2.tick(now, outbox);
  EXPECT_TRUE(t2.roster_known());
  EXPECT_EQ(t2.voters(), (Voters{"t1", "t2", "t3", "t4"}));
  t2.tick(t2.election_deadline(), outbox);
  EXPECT_EQ(sent<VoteRequest>(outbox, "t4").size(), 1u);
}

// A leader whose roster read fails as it writes a step counts no commit on the voters it read
// before, and writes no further step until the read succeeds.
TEST_F(ConsensusNode, ALeaderWithAnUnreadRosterCommitsNothing) {
  for (const char* id : {"t1", "t2", "t3"}) open(id, {"t1", "t2", "t3"}, 1);
  campaign("t1");
  auto& t1 = node("t1");
  ASSERT_EQ(t1.commit_seq(), 1);
  t1.apply_roster({"t1", "t2", "t3", "t4"}, 2, Json{{"epoch", 2}}, now_);
  auto step = t1.next_roster_step();
  ASSERT_TRUE(step);
  store("t1").failing.insert("load_log_entries_from");
  LanOutbox outbox;
  ASSERT_TRUE(t1.propose("roster_change", *step, now_, outbox).ok());
  EXPECT_FALSE(t1.roster_known());
  deliver(std::move(outbox), now_);
  EXPECT_EQ(t1.commit_seq(), 1);
  EXPECT_EQ(t1.next_roster_step(), std::nullopt);
  store("t1").failing.clear();
  tick_all(now_ + 600);
  EXPECT_TRUE(t1.roster_known());
  EXPECT_EQ(t1.voters(), (Voters{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(t1.commit_seq(), 2);
}

// The leader sends the step that removes t4 and is lost for good; only t4 holds it. t2 and t3
// cannot win without t4, whose log is ahead of theirs, so t4, among the voters before the step,
// campaigns, leads, commits the step and hands over.
TEST_F(ConsensusNode, AVoterAnUncommittedStepRemovesCampaignsWhenItAloneHoldsTheStep) {
  Voters four{"t1", "t2", "t3", "t4"}, three{"t1", "t2", "t3"};
  LogEntry first = roster_step(1, 1, four, 1);
  for (const char* id : {"t2", "t3", "t4"}) {
    ASSERT_TRUE(store(id).append_log_entries({first}, 0).ok());
    ASSERT_TRUE(store(id).mark_committed_through(1).ok());
    ASSERT_TRUE(store(id).save_raft_state(RaftStateRow{1, std::nullopt, 1, 0}).ok());
  }
  ASSERT_TRUE(store("t4").append_log_entries({roster_step(2, 1, three, 2)}, 0).ok());
  for (const char* id : {"t2", "t3", "t4"}) open(id, four, 1);
  // t4 is handed the roster that drops it; the others have not heard of it yet.
  node("t4").apply_roster(three, 2, Json{{"epoch", 2}}, 0);
  ASSERT_EQ(node("t4").voters(), three);
  for (now_ = 100; now_ <= 40000; now_ += 100) {
    tick_all(now_);
    if (node("t2").role() == NodeRole::leader || node("t3").role() == NodeRole::leader) break;
  }
  EXPECT_GE(*store("t4").real().load_committed_seq(), 3);
  EXPECT_TRUE(node("t2").role() == NodeRole::leader || node("t3").role() == NodeRole::leader);
  EXPECT_EQ(node("t4").role(), NodeRole::solo_leased);
}

}  // namespace
}  // namespace consensus_test
