// Elections, quorum, the cloud witness, replication and commit.
#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;

TEST_F(ConsensusNode, OneVoterLeadsAtItsFirstDeadlineAndCommitsInsidePropose) {
  auto& t1 = open("t1", {"t1"});
  LanOutbox outbox;
  t1.tick(0, outbox);
  // The draws of "t1"'s generator: offsets 1439 and 324 above lower + 500.
  EXPECT_EQ(t1.election_deadline(), 3439);
  t1.tick(3438, outbox);
  EXPECT_EQ(t1.role(), NodeRole::discovering);
  t1.tick(3439, outbox);
  EXPECT_EQ(t1.election_deadline(), 3439 + 2324);
  EXPECT_EQ(t1.role(), NodeRole::leader);
  EXPECT_TRUE(outbox.empty());
  // Its first entry, the roster it formed from, committed and applied at once.
  EXPECT_EQ(row("t1"), (RaftStateRow{1, "t1", 1, 1}));

  // Equal bounds draw nothing: the deadline is fixed.
  NodeSettings fixed = settings("t2");
  fixed.election_timeout_lower_ms = fixed.election_timeout_upper_ms = 10000;
  auto t2 = new_consensus_node(fixed, std::shared_ptr<FlakyStore>(&store("t2"), [](FlakyStore*) {}),
                               NodeRoster{{"t1", "t2"}, 1, Json()});
  t2->tick(100, outbox);
  EXPECT_EQ(t2->election_deadline(), 10600);

  auto seq = t1.propose("shared_config", entries(1, 1, 1)[0].payload, 4000, outbox);
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(*seq, 2);
  EXPECT_EQ(t1.commit_seq(), 2);
  ASSERT_EQ(t1.apply_outcomes().size(), 2u);
  EXPECT_EQ(t1.apply_outcomes()[1].first, 2);
  EXPECT_EQ(row("t1").last_applied_seq, 2);
}

TEST_F(ConsensusNode, ATillOutsideTheRosterIsSoloAndNeverCampaigns) {
  auto& t9 = open("t9", {"t1", "t2"});
  LanOutbox outbox;
  for (int64_t now = 0; now <= 20000; now += 100) t9.tick(now, outbox);
  EXPECT_EQ(t9.role(), NodeRole::solo_leased);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(row("t9").current_term, 0);
  auto follower = open("t2", {"t1", "t2"}).propose("x", Json(), 0, outbox);
  EXPECT_EQ(follower.error().code, "ERR_NOT_LEADER");
}

TEST_F(ConsensusNode, TheWitnessVotesOnlyForAnEvenRosterWithoutALiveMajority) {
  auto& t1 = open("t1", {"t1", "t2"}, 1, true);
  LanOutbox outbox;
  t1.tick(0, outbox);
  t1.tick(t1.election_deadline(), outbox);
  EXPECT_EQ(t1.role(), NodeRole::candidate);
  ASSERT_TRUE(t1.pending_witness_vote());
  EXPECT_EQ(*t1.pending_witness_vote(), (WitnessVoteRequest{1, 1, 0, 0}));
  EXPECT_EQ(sent<VoteRequest>(outbox, "t2").size(), 1u);
  t1.on_witness_vote(1, true, 4000, outbox);
  EXPECT_EQ(t1.role(), NodeRole::leader);
  EXPECT_TRUE(t1.witness_backs_current_term());
  // With the peer silent the witness's attestation commits the term's first entry and three more.
  for (int64_t seq = 1; seq <= 3; ++seq)
    ASSERT_TRUE(t1.propose("shared_config", entries(seq, seq, 1)[0].payload, 4100, outbox).ok());
  EXPECT_EQ(t1.commit_seq(), 0);
  EXPECT_EQ(t1.witness_attest_request(4200), (WitnessAttestRequest{1, 1, 4}));
  t1.on_witness_attest(1, 4, 4300);
  EXPECT_EQ(t1.commit_seq(), 4);
  EXPECT_EQ(t1.witness_attested_seq(), 4);
  EXPECT_EQ(t1.witness_attest_request(4400), std::nullopt);
  LanOutbox ignored;
  t1.tick(4300 + 6000, ignored);
  EXPECT_FALSE(t1.witness_backs_current_term());

  // Four voters, two of them live: a grant joins the votes without a majority; a refusal of that
  // term withdraws it. (Each candidate on an empty store heads its roster: only the first voter
  // campaigns from an empty log.)
  auto& t3 = open("t3", {"t3", "t1", "t2", "t4"}, 1, true);
  LanOutbox more;
  t3.tick(0, more);
  t3.note_peer_contact("t4", 100);
  t3.tick(t3.election_deadline(), more);
  ASSERT_TRUE(t3.pending_witness_vote());
  t3.on_witness_vote(1, true, 4000, more);
  EXPECT_TRUE(t3.votes().contains("@cloud-witness"));
  EXPECT_EQ(t3.role(), NodeRole::candidate);
  t3.on_witness_vote(1, false, 4100, more);
  EXPECT_FALSE(t3.votes().contains("@cloud-witness"));

  // Three of four live: the witness is not asked.
  auto& t4 = open("t4", {"t4", "t1", "t2", "t3"}, 1, true);
  t4.tick(0, more);
  t4.note_peer_contact("t1", 100);
  t4.note_peer_contact("t2", 100);
  t4.tick(t4.election_deadline(), more);
  EXPECT_EQ(t4.role(), NodeRole::candidate);
  EXPECT_FALSE(t4.pending_witness_vote());
}

// Two newcomers that replace two of three voters start on empty stores with the new roster while
// the branch still has its leader: they must not elect each other, but wait for that leader's log.
TEST_F(ConsensusNode, OnAnEmptyLogOnlyTheRostersFirstVoterCampaigns) {
  Voters changed{"t1", "t4", "t5"};
  auto& t4 = open("t4", changed, 2);
  auto& t5 = open("t5", changed, 2);
  LanOutbox outbox;
  for (int64_t now = 0; now <= 20000; now += 100) {
    t4.tick(now, outbox);
    t5.tick(now, outbox);
  }
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(row("t4").current_term, 0);
  EXPECT_EQ(row("t5").current_term, 0);

  // Once the leader's log reaches it, a newcomer campaigns like any voter.
  ASSERT_TRUE(store("t5").append_log_entries(entries(1, 1, 1), 0).ok());
  auto& rejoined = open("t5", changed, 2);
  rejoined.tick(0, outbox);
  rejoined.tick(rejoined.election_deadline(), outbox);
  EXPECT_EQ(rejoined.role(), NodeRole::candidate);
  // A new branch's first voter campaigns from its empty log.
  auto& first = open("t1", changed, 2);
  first.tick(0, outbox);
  first.tick(first.election_deadline(), outbox);
  EXPECT_EQ(first.role(), NodeRole::candidate);
}

TEST_F(ConsensusNode, ALeaderLeadsWhileItsQuorumLivesThenStepsDownInItsTerm) {
  Voters voters{"t1", "t2", "t3"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, voters);
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  int64_t elected = now_;
  down_ = {"t2", "t3"};
  for (int64_t now = elected; now <= elected + 6000; now += 100) tick_all(now);
  EXPECT_EQ(node("t1").role(), NodeRole::leader);
  EXPECT_TRUE(node("t1").has_live_quorum(elected + 6000));
  tick_all(elected + 6100);
  EXPECT_EQ(node("t1").role(), NodeRole::follower);
  EXPECT_EQ(row("t1").current_term, 1);
  ASSERT_FALSE(node("t1").role_history().empty());
  EXPECT_EQ(node("t1").role_history().back(), std::make_pair(elected + 6100, NodeRole::follower));
}

// A new leader writes an entry of its own term on taking office, and the entries of the older
// term commit with it, before any proposal.
TEST_F(ConsensusNode, EntriesOfAnOlderTermCommitWithTheEntryANewLeaderOpensItsTermWith) {
  ASSERT_TRUE(store("t1").append_log_entries(entries(1, 4, 1), 0).ok());
  ASSERT_TRUE(store("t1").save_raft_state(RaftStateRow{1, std::nullopt, 1, 0}).ok());
  Voters voters{"t1", "t2", "t3"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, voters);
  down_ = {"t3"};
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  auto opening = store("t1").real().load_log_entry(5);
  ASSERT_TRUE(opening.ok() && *opening);
  EXPECT_EQ((*opening)->term, row("t1").current_term);
  EXPECT_EQ(node("t1").match_seq("t2"), 5);
  EXPECT_EQ(*store("t2").real().last_log_seq(), 5);
  EXPECT_EQ(node("t1").commit_seq(), 5);
  EXPECT_EQ(node("t1").state().applied_seq, 5);
  EXPECT_EQ(*store("t1").real().load_committed_seq(), 5);
}

TEST_F(ConsensusNode, ARemovedVoterReceivesAppendsButNeverCounts) {
  ASSERT_TRUE(store("t1").append_log_entries({roster_step(1, 1, {"t1", "t2"}, 2)}, 0).ok());
  ASSERT_TRUE(store("t1").mark_committed_through(1).ok());
  auto& t1 = open("t1", {"t1", "t2", "t3"});
  EXPECT_EQ(t1.voters(), (Voters{"t1", "t2"}));
  EXPECT_EQ(t1.removed_voters(), (Voters{"t3"}));
  open("t2", {"t1", "t2", "t3"});
  open("t3", {"t1", "t2", "t3"});
  campaign("t1");
  ASSERT_EQ(t1.role(), NodeRole::leader);
  down_ = {"t2"};
  LanOutbox outbox;
  ASSERT_TRUE(t1.propose("shared_config", entries(2, 2, 1)[0].payload, now_, outbox).ok());
  EXPECT_EQ(sent<AppendRequest>(outbox, "t3").size(), 1u);
  deliver(std::move(outbox), now_);
  EXPECT_EQ(t1.match_seq("t3"), 3);
  EXPECT_EQ(t1.commit_seq(), 2);  // the entry that opened its term
  EXPECT_EQ(t1.count_replicas_at(3), 1);
}

TEST_F(ConsensusNode, AnEntryOfANewerVersionStopsApplyAndCampaigns) {
  ASSERT_TRUE(store("t2").append_log_entries(entries(1, 1, 1), 0).ok());
  LogEntry newer = entries(2, 2, 1)[0];
  newer.entry_version = 2;
  ASSERT_TRUE(store("t2").append_log_entries({newer}, 0).ok());
  auto& t2 = open("t2", {"t1", "t2"});
  LanOutbox outbox;
  t2.handle_consensus_message("t1", append("t1", 1, 2, 1, {}, 2), 100, outbox);
  EXPECT_EQ(t2.commit_seq(), 2);
  EXPECT_EQ(t2.state().applied_seq, 1);
  EXPECT_TRUE(t2.version_blocked());
  outbox.clear();
  for (int64_t now = 200; now <= 30000; now += 100) t2.tick(now, outbox);
  EXPECT_TRUE(sent<VoteRequest>(outbox, "t1").empty());
  EXPECT_EQ(row("t2").current_term, 1);
}

TEST_F(ConsensusNode, AFollowerMatchesItsLogBeforeAppending) {
  ASSERT_TRUE(store("t2").append_log_entries(entries(1, 5, 1), 0).ok());
  auto& t2 = open("t2", {"t1", "t2"});
  struct Case {
    int64_t prev_seq, prev_term;
    bool ok;
    int64_t match;
  };
  for (const Case& c : {Case{9, 1, false, 5}, Case{3, 7, false, 2}, Case{0, 0, true, 0}, Case{5, 1, true, 5}}) {
    LanOutbox outbox;
    t2.handle_consensus_message("t1", append("t1", 1, c.prev_seq, c.prev_term, {}, 0), 100, outbox);
    auto answers = sent<AppendResponse>(outbox, "t1");
    ASSERT_EQ(answers.size(), 1u) << c.prev_seq;
    EXPECT_EQ(answers[0].ok, c.ok) << c.prev_seq;
    EXPECT_EQ(answers[0].match_seq, c.match) << c.prev_seq;
    EXPECT_EQ(answers[0].error, c.ok ? std::nullopt : std::optional<std::string>("ERR_LOG_MISMATCH"));
  }

  // An entry stored with another term truncates the log from it before the rest is appended.
  LanOutbox outbox;
  t2.handle_consensus_message("t1", append("t1", 2, 2, 1, entries(3, 4, 2), 0), 200, outbox);
  EXPECT_TRUE(sent<AppendResponse>(outbox, "t1").at(0).ok);
  EXPECT_EQ(*store("t2").real().last_log_seq(), 4);
  EXPECT_EQ(*store("t2").real().log_term_at(3), 2);
  EXPECT_EQ(*store("t2").real().log_term_at(2), 1);
  EXPECT_EQ(t2.leader_id(), "t1");
  EXPECT_EQ(row("t2").current_term, 2);

  // Overflowing or out-of-order entries are a mismatch, never a hole.
  for (AppendRequest bad : {append("t1", 2, INT64_MAX, 2, entries(1, 1, 2), 0),
                            append("t1", 2, 4, 2, entries(9, 9, 2), 0)}) {
    LanOutbox answers;
    t2.handle_consensus_message("t1", bad, 300, answers);
    EXPECT_FALSE(sent<AppendResponse>(answers, "t1").at(0).ok);
  }
  EXPECT_EQ(*store("t2").real().last_log_seq(), 4);
}

// A leader whose store refuses the term row of a newer leader's append takes none of its entries:
// it would lead on in its old term on a log the newer leader cut back and rewrote. Once the row
// saves, the same append is taken and the till follows.
TEST_F(ConsensusNode, ATillThatCannotSaveANewerLeadersTermTakesNoneOfItsEntries) {
  Voters voters{"t1", "t2", "t3"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, voters);
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  const int64_t opened = *store("t1").real().last_log_seq();
  const int64_t term = row("t1").current_term;
  // Entries of t1's term that no other till received.
  ASSERT_TRUE(store("t1").append_log_entries(entries(opened + 1, opened + 3, term), now_).ok());
  const AppendRequest newer = append("t3", term + 1, opened, term, entries(opened + 1, opened + 1, term + 1), opened);

  store("t1").failing = {"save_raft_state"};
  LanOutbox outbox;
  node("t1").handle_consensus_message("t3", newer, now_, outbox);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(*store("t1").real().last_log_seq(), opened + 3);
  EXPECT_EQ(*store("t1").real().log_term_at(opened + 1), term);
  EXPECT_EQ(row("t1").current_term, term);

  store("t1").failing.clear();
  node("t1").handle_consensus_message("t3", newer, now_, outbox);
  ASSERT_EQ(sent<AppendResponse>(outbox, "t3").size(), 1u);
  EXPECT_TRUE(sent<AppendResponse>(outbox, "t3")[0].ok);
  EXPECT_EQ(*store("t1").real().last_log_seq(), opened + 1);
  EXPECT_EQ(*store("t1").real().log_term_at(opened + 1), term + 1);
  EXPECT_EQ(row("t1").current_term, term + 1);
  EXPECT_EQ(node("t1").role(), NodeRole::follower);
  EXPECT_EQ(node("t1").leader_id(), "t3");
}

TEST_F(ConsensusNode, OneVotePerTermGoesToTheFirstCandidateWithARecentLog) {
  auto& t3 = open("t3", {"t1", "t2", "t3"});
  auto granted_in = [&](const std::string& from, int64_t term) {
    LanOutbox outbox;
    t3.handle_consensus_message(from, vote_request(from, term, 0, 0), 100, outbox);
    return sent<VoteResponse>(outbox, from).at(0).granted;
  };
  auto granted = [&](const std::string& from) { return granted_in(from, 1); };
  EXPECT_TRUE(granted("t1"));
  EXPECT_FALSE(granted("t2"));
  EXPECT_TRUE(granted("t1"));
  EXPECT_EQ(row("t3").voted_for, "t1");
  // A till no roster lists gets the vote of a later term all the same: votes go by term and log.
  EXPECT_TRUE(granted_in("t9", 2));
  EXPECT_EQ(row("t3").voted_for, "t9");
}

// A till the branch dropped, whose log ends before the step that dropped it, keeps asking for
// votes in ever higher terms: while the branch hears its leader, those campaigns change nothing.
TEST_F(ConsensusNode, ATillThatHearsItsLeaderIgnoresCampaignsOfHigherTerms) {
  auto& t3 = open("t3", {"t1", "t2", "t3"});
  const int64_t lower = settings("t3").election_timeout_lower_ms;
  LanOutbox outbox;
  t3.handle_consensus_message("t1", append("t1", 1, 0, 0, entries(1, 1, 1), 1), 1000, outbox);
  ASSERT_EQ(t3.leader_id(), "t1");
  auto asked = [&](int64_t term, int64_t at) {
    LanOutbox answers;
    t3.handle_consensus_message("t4", vote_request("t4", term, 5, 1), at, answers);
    return sent<VoteResponse>(answers, "t4").at(0);
  };
  for (int64_t at : {int64_t{1001}, 1000 + lower - 1}) {
    VoteResponse refused = asked(7, at);
    EXPECT_FALSE(refused.granted) << at;
    EXPECT_EQ(refused.envelope.term, 1) << at;
    EXPECT_EQ(row("t3").current_term, 1) << at;
    EXPECT_EQ(t3.leader_id(), "t1") << at;
  }
  // Once the leader has been silent for the lower timeout, the campaign is heard by term and log.
  VoteResponse granted = asked(7, 1000 + lower);
  EXPECT_TRUE(granted.granted);
  EXPECT_EQ(row("t3").current_term, 7);
  EXPECT_EQ(row("t3").voted_for, "t4");

  // A leader that still hears a majority ignores them too; one that lost it steps aside for them.
  auto& l1 = open("l1", {"l1", "l2", "l3"});
  open("l2", {"l1", "l2", "l3"});
  open("l3", {"l1", "l2", "l3"});
  campaign("l1");
  ASSERT_EQ(l1.role(), NodeRole::leader);
  const int64_t term = row("l1").current_term;
  LanOutbox answers;
  l1.handle_consensus_message("t4", vote_request("t4", term + 3, 50, term), now_ + 1, answers);
  EXPECT_FALSE(sent<VoteResponse>(answers, "t4").at(0).granted);
  EXPECT_EQ(l1.role(), NodeRole::leader);
  EXPECT_EQ(row("l1").current_term, term);
  answers.clear();
  l1.handle_consensus_message("t4", vote_request("t4", term + 3, 50, term),
                              now_ + 2 * settings("l1").election_timeout_upper_ms + 1, answers);
  EXPECT_TRUE(sent<VoteResponse>(answers, "t4").at(0).granted);
  EXPECT_EQ(l1.role(), NodeRole::follower);
  EXPECT_EQ(row("l1").current_term, term + 3);

  // A till the roster no longer lists follows no leader but still takes its appends: it keeps its
  // term too, or its answers would carry the campaign's term back and depose the leader. A
  // removed till whose log stopped before its removal campaigns like that for good.
  auto& r2 = open("r2", {"r1", "r3", "r4"});
  outbox.clear();
  r2.handle_consensus_message("r1", append("r1", 4, 0, 0, entries(1, 1, 4), 1), 5000, outbox);
  ASSERT_EQ(r2.role(), NodeRole::solo_leased);
  ASSERT_EQ(r2.leader_id(), std::nullopt);
  answers.clear();
  r2.handle_consensus_message("t4", vote_request("t4", 9, 0, 0), 5000 + lower - 1, answers);
  EXPECT_FALSE(sent<VoteResponse>(answers, "t4").at(0).granted);
  EXPECT_EQ(row("r2").current_term, 4);
  outbox.clear();
  r2.handle_consensus_message("r1", append("r1", 4, 1, 4, entries(2, 2, 4), 2), 5000 + lower, outbox);
  auto taken = sent<AppendResponse>(outbox, "r1");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken[0].ok);
  EXPECT_EQ(taken[0].envelope.term, 4);
  // Once the appends stop for the lower timeout, the campaign's term is taken.
  answers.clear();
  r2.handle_consensus_message("t4", vote_request("t4", 9, 0, 0), 5000 + 2 * lower, answers);
  EXPECT_EQ(row("r2").current_term, 9);
}

TEST_F(ConsensusNode, CommitAndMatchNeverGoBack) {
  auto& t2 = open("t2", {"t1", "t2"});
  LanOutbox outbox;
  t2.handle_consensus_message("t1", append("t1", 1, 0, 0, entries(1, 9, 1), 9), 100, outbox);
  EXPECT_EQ(t2.commit_seq(), 9);
  t2.handle_consensus_message("t1", append("t1", 1, 3, 1, entries(4, 4, 1), 4), 200, outbox);
  EXPECT_EQ(t2.commit_seq(), 9);
  EXPECT_EQ(*store("t2").real().load_committed_seq(), 9);
  EXPECT_EQ(t2.state().applied_seq, 9);

  // The leader keeps the larger match of a term.
  auto& t1 = open("t1", {"t1", "t2", "t3"});
  ASSERT_TRUE(store("t1").append_log_entries(entries(1, 5, 1), 0).ok());
  t1.tick(0, outbox);
  t1.tick(t1.election_deadline(), outbox);
  // The campaign's term runs above the log's, 2.
  const int64_t term = row("t1").current_term;
  t1.handle_consensus_message("t2", VoteResponse{Envelope{1, term, 1, "t2"}, true, std::nullopt}, 4000, outbox);
  ASSERT_EQ(t1.role(), NodeRole::leader);
  t1.handle_consensus_message("t2", AppendResponse{Envelope{1, term, 1, "t2"}, true, 5, std::nullopt}, 4100, outbox);
  t1.handle_consensus_message("t2", AppendResponse{Envelope{1, term, 1, "t2"}, true, 3, std::nullopt}, 4200, outbox);
  EXPECT_EQ(t1.match_seq("t2"), 5);
  t1.handle_consensus_message("t2", AppendResponse{Envelope{1, term, 1, "t2"}, true, INT64_MAX, std::nullopt}, 4300,
                              outbox);
  EXPECT_EQ(t1.match_seq("t2"), 6);  // the end of its log: the entry its term opened with
}

TEST_F(ConsensusNode, AnAnswerCountsOnlyForTheTillThatGaveIt) {
  auto& t1 = open("t1", {"t1", "t2", "t3"});
  LanOutbox outbox;
  t1.tick(0, outbox);
  t1.tick(t1.election_deadline(), outbox);
  t1.handle_consensus_message("t2", VoteResponse{Envelope{1, 1, 1, "t3"}, true, std::nullopt}, 4000, outbox);
  EXPECT_EQ(t1.votes(), (std::set<std::string>{"t1"}));
  EXPECT_EQ(t1.role(), NodeRole::candidate);
  outbox.clear();
  t1.handle_consensus_message("t2", vote_request("t3", 5, 0, 0), 4000, outbox);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(row("t1").current_term, 1);
}

TEST_F(ConsensusNode, AFailedStoreStepAnswersNothingAndChangesNothing) {
  auto& t3 = open("t3", {"t1", "t2", "t3"});
  for (const char* call : {"save_raft_state", "load_raft_state", "last_log_seq", "log_term_at"}) {
    store("t3").failing = {call};
    LanOutbox outbox;
    t3.handle_consensus_message("t1", vote_request("t1", 4, 0, 0), 100, outbox);
    EXPECT_TRUE(outbox.empty()) << call;
    store("t3").failing.clear();
    EXPECT_EQ(row("t3"), (RaftStateRow{0, std::nullopt, 1, 0})) << call;
    EXPECT_EQ(t3.role(), NodeRole::discovering) << call;
  }
  store("t3").failing = {"append_log_entries"};
  LanOutbox outbox;
  t3.handle_consensus_message("t1", append("t1", 2, 0, 0, entries(1, 2, 2), 2), 100, outbox);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(t3.commit_seq(), 0);
  // The newer term was saved before the entries failed: t3 follows t1 in it.
  EXPECT_EQ(row("t3").current_term, 2);
  EXPECT_EQ(t3.role(), NodeRole::follower);
  // A failed term save at a deadline cancels the campaign.
  store("t3").failing = {"save_raft_state"};
  t3.tick(t3.election_deadline(), outbox);
  EXPECT_EQ(t3.role(), NodeRole::follower);
  EXPECT_EQ(row("t3").current_term, 2);
  EXPECT_TRUE(outbox.empty());
}

}  // namespace
}  // namespace consensus_test
