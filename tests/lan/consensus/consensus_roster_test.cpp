// Roster changes through the log, one voter at a time, agreed by the old and the new voters.
#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;

TEST_F(ConsensusNode, ALeaderMovesTheRosterOneVoterAtATime) {
  Voters old_voters{"t1", "t2", "t3"};
  Voters target{"t1", "t4", "t5"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, old_voters, 3);
  for (const char* id : {"t4", "t5"}) open(id, target, 4);
  campaign("t1");
  auto& t1 = node("t1");
  ASSERT_EQ(t1.role(), NodeRole::leader);
  t1.apply_roster(target, 4, Json{{"epoch", 4}}, now_);
  t1.apply_roster({"t9"}, 2, Json(), now_);  // an older roster changes nothing
  EXPECT_EQ(t1.target_roster().epoch, 4);

  std::vector<std::pair<Voters, int64_t>> steps;
  for (int round = 0; round < 20; ++round) {
    auto step = t1.next_roster_step();
    if (!step) break;
    steps.emplace_back(step->at("voters").get<Voters>(), step->at("rosterEpoch").get<int64_t>());
    EXPECT_EQ(step->at("document"), (Json{{"epoch", 4}}));
    LanOutbox outbox;
    ASSERT_TRUE(t1.propose("roster_change", *step, now_, outbox).ok());
    // Nothing more while this step is uncommitted.
    EXPECT_EQ(t1.next_roster_step(), std::nullopt);
    deliver(std::move(outbox), now_);
    now_ += 100;
  }
  // The step that keeps the voters was the leader's first entry, written on taking office.
  std::vector<std::pair<Voters, int64_t>> expected = {{{"t1", "t2", "t3", "t4"}, 4},
                                                      {{"t1", "t2", "t3", "t4", "t5"}, 4},
                                                      {{"t1", "t3", "t4", "t5"}, 4},
                                                      {target, 4}};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(t1.voters(), target);
  EXPECT_EQ(t1.state().roster_voters, target);
  EXPECT_EQ(t1.removed_voters(), (Voters{"t2", "t3"}));
  tick_all(now_ + 500);
  EXPECT_EQ(node("t5").voters(), target);
  EXPECT_EQ(node("t5").state().roster_epoch, 4);
}

TEST_F(ConsensusNode, AFollowerUsesTheVotersOfItsLogAtOnce) {
  auto& t2 = open("t2", {"t1", "t2", "t3"}, 3);
  LanOutbox outbox;
  t2.handle_consensus_message("t1", append("t1", 1, 0, 0, {roster_step(1, 1, {"t1", "t2", "t3", "t4"}, 4)}, 0),
                              100, outbox);
  EXPECT_EQ(t2.voters(), (Voters{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(t2.roster_epoch(), 4);
  // The step is replaced by a leader of a later term: back to the voters before it.
  t2.handle_consensus_message("t3", append("t3", 2, 0, 0, entries(1, 1, 2), 0), 200, outbox);
  EXPECT_EQ(t2.voters(), (Voters{"t1", "t2", "t3"}));
  EXPECT_EQ(t2.roster_epoch(), 3);
  EXPECT_EQ(t2.removed_voters(), (Voters{"t4"}));

  // A new till built with the roster it joins takes the leader's append before any step reaches it.
  auto& t4 = open("t4", {"t2", "t3", "t4"}, 4);
  LanOutbox answers;
  t4.handle_consensus_message("t1", append("t1", 1, 0, 0, entries(1, 1, 1), 0), 100, answers);
  EXPECT_TRUE(sent<AppendResponse>(answers, "t1").at(0).ok);
}

TEST_F(ConsensusNode, ALeaderLeftOutOfTheTargetHandsOverItsOwnRemoval) {
  Voters voters{"t1", "t2", "t3"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, voters, 3);
  open("t4", {"t2", "t3", "t4"}, 4);
  campaign("t1");
  auto& t1 = node("t1");
  ASSERT_EQ(t1.role(), NodeRole::leader);
  for (const char* id : {"t1", "t2", "t3", "t4"}) node(id).apply_roster({"t2", "t3", "t4"}, 4, Json(), now_);
  int proposed = 0;
  while (auto step = t1.next_roster_step()) {
    LanOutbox outbox;
    ASSERT_TRUE(t1.propose("roster_change", *step, now_, outbox).ok());
    deliver(std::move(outbox), now_);
    ++proposed;
    ASSERT_LT(proposed, 10);
  }
  EXPECT_EQ(proposed, 1);  // add t4; the step that keeps the voters opened the term
  EXPECT_EQ(t1.voters(), (Voters{"t1", "t2", "t3", "t4"}));
  LanOutbox outbox;
  t1.tick(now_ + 100, outbox);
  EXPECT_EQ(t1.role(), NodeRole::follower);
  outbox.clear();
  // It leaves the elections to the others for two election periods.
  down_ = {"t2", "t3", "t4"};
  for (int64_t now = now_ + 200; now < now_ + 6000; now += 100) t1.tick(now, outbox);
  EXPECT_TRUE(sent<VoteRequest>(outbox, "t2").empty());

  // Another voter leads and proposes the removal once its own term has an entry committed.
  down_.clear();
  now_ += 30000;
  campaign("t2");
  auto& t2 = node("t2");
  ASSERT_EQ(t2.role(), NodeRole::leader);
  std::vector<Voters> later;
  while (auto step = t2.next_roster_step()) {
    later.push_back(step->at("voters").get<Voters>());
    LanOutbox proposed;
    ASSERT_TRUE(t2.propose("roster_change", *step, now_, proposed).ok());
    deliver(std::move(proposed), now_);
    ASSERT_LT(later.size(), 5u);
  }
  EXPECT_EQ(later, (std::vector<Voters>{{"t2", "t3", "t4"}}));
  tick_all(now_ + 600);
  EXPECT_EQ(node("t1").role(), NodeRole::solo_leased);
}

TEST_F(ConsensusNode, WhileAStepIsUncommittedAVoteNeedsBothMajorities) {
  LogEntry step = roster_step(1, 1, {"t1", "t2", "t3", "t4"}, 4);
  for (const char* id : {"t3", "t4"}) ASSERT_TRUE(store(id).append_log_entries({step}, 0).ok());
  auto& t3 = open("t3", {"t1", "t2", "t3"}, 3, true);
  ASSERT_EQ(t3.voters(), (Voters{"t1", "t2", "t3", "t4"}));
  LanOutbox outbox;
  t3.tick(0, outbox);
  t3.tick(t3.election_deadline(), outbox);
  ASSERT_TRUE(t3.pending_witness_vote());
  int64_t term = row("t3").current_term;
  EXPECT_EQ(sent<VoteRequest>(outbox, "t1").size(), 1u);
  t3.handle_consensus_message("t4", VoteResponse{Envelope{1, term, 4, "t4"}, true, std::nullopt}, 4000, outbox);
  t3.on_witness_vote(term, true, 4000, outbox);
  EXPECT_EQ(t3.votes(), (std::set<std::string>{"@cloud-witness", "t3", "t4"}));
  EXPECT_NE(t3.role(), NodeRole::leader);

  // t1 and t2 never saw the step and are a majority of the roster before it, but on empty logs they
  // wait for t3, which may hold what a replaced store lost. With t3 back, t3 wins both majorities.
  open("t1", {"t1", "t2", "t3"}, 3, true);
  open("t2", {"t1", "t2", "t3"}, 3, true);
  down_ = {"t3", "t4"};
  campaign("t1");
  EXPECT_NE(node("t1").role(), NodeRole::leader);
  down_ = {"t4"};
  campaign("t3");
  EXPECT_EQ(node("t3").role(), NodeRole::leader);
}

TEST_F(ConsensusNode, ATillOfTheOlderEpochVotesOnTheLogAndLearnsTheStep) {
  LogEntry step = roster_step(1, 1, {"t1", "t2", "t3", "t4"}, 4);
  for (const char* id : {"t1", "t3", "t4"}) {
    ASSERT_TRUE(store(id).append_log_entries({step}, 0).ok());
    ASSERT_TRUE(store(id).mark_committed_through(1).ok());
    ASSERT_TRUE(store(id).save_raft_state(RaftStateRow{1, std::nullopt, 4, 0}).ok());
    open(id, {"t1", "t2", "t3", "t4"}, 4);
  }
  ASSERT_TRUE(store("t2").save_raft_state(RaftStateRow{1, std::nullopt, 3, 0}).ok());
  open("t2", {"t1", "t2", "t3"}, 3);
  down_ = {"t1"};
  campaign("t3");
  EXPECT_EQ(node("t3").role(), NodeRole::leader);
  EXPECT_EQ(row("t2").voted_for, "t3");
  EXPECT_EQ(node("t2").voters(), (Voters{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(node("t2").roster_epoch(), 4);
  EXPECT_FALSE(node("t2").newer_roster_seen());
}

// The step is stored while the roster read fails: the till keeps the voters before it until the
// step applies, and then takes them from the applied state.
TEST_F(ConsensusNode, AStepStoredWhileTheRosterReadFailedTakesEffectOnceItApplies) {
  auto& t2 = open("t2", {"t1", "t2", "t3"}, 3);
  LanOutbox outbox;
  store("t2").failing.insert("load_log_entries_from");
  t2.handle_consensus_message("t1", append("t1", 1, 0, 0, {roster_step(1, 1, {"t1", "t2", "t3", "t4"}, 4)}, 0),
                              100, outbox);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(*store("t2").real().last_log_seq(), 1);
  EXPECT_EQ(t2.voters(), (Voters{"t1", "t2", "t3"}));
  store("t2").failing.clear();
  t2.handle_consensus_message("t1", append("t1", 1, 1, 1, {}, 1), 200, outbox);
  EXPECT_EQ(t2.commit_seq(), 1);
  EXPECT_EQ(t2.voters(), (Voters{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(t2.roster_epoch(), 4);
}

// A voter the uncommitted step removes, a newcomer the step adds before it arrives, and a till the
// log and its roster have both removed all vote by term and log: the candidate counts only the
// voters of its own roster.
TEST_F(ConsensusNode, ATillVotesWhateverRosterItKnows) {
  struct Case {
    const char* name;
    std::vector<LogEntry> log;
    int64_t committed;
    Voters target;  // the roster handed to the till after the one it was built with, if any
    bool granted;
  };
  Voters three{"t1", "t2", "t3"};
  std::vector<Case> cases = {
      {"removed by the uncommitted step", {roster_step(1, 1, {"t1", "t2"}, 4)}, 0, {}, true},
      {"removed by the committed step and the roster", {roster_step(1, 1, {"t1", "t2"}, 4)}, 1, {"t1", "t2"}, true},
      {"added by the roster it moves to", {roster_step(1, 1, {"t1", "t2"}, 4)}, 1, {"t1", "t2", "t3"}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string id = "t3-" + std::to_string(i);
    ASSERT_TRUE(store(id).append_log_entries(c.log, 0).ok());
    if (c.committed) {
      ASSERT_TRUE(store(id).mark_committed_through(c.committed).ok());
    }
    pos::NodeSettings chosen = settings("t3");
    auto made = new_consensus_node(chosen, stores_.at(id), NodeRoster{three, 3, Json{{"epoch", 3}}});
    ASSERT_TRUE(made.ok()) << c.name;
    pos::ConsensusNode t3 = std::move(made).value();
    if (!c.target.empty()) t3.apply_roster(c.target, 5, Json{{"epoch", 5}}, 0);
    LanOutbox outbox;
    VoteRequest request = vote_request("t1", 2, 1, 1);
    request.envelope.roster_epoch = 4;
    t3.handle_consensus_message("t1", request, 100, outbox);
    auto answers = sent<VoteResponse>(outbox, "t1");
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].granted, c.granted) << c.name;
  }
}

// A till reopened with a log whose uncommitted step removes t3 leads: t3 still gets its appends,
// and the step commits only once t3 or t2 holds it beside the leader.
TEST_F(ConsensusNode, ALeaderReplicatesToTheVotersBeforeItsUncommittedStep) {
  ASSERT_TRUE(store("t1").append_log_entries({roster_step(1, 1, {"t1", "t2", "t3"}, 4)}, 0).ok());
  ASSERT_TRUE(store("t1").mark_committed_through(1).ok());
  ASSERT_TRUE(store("t1").append_log_entries({roster_step(2, 1, {"t1", "t2"}, 4)}, 0).ok());
  auto& t1 = open("t1", {"t1", "t2"}, 4);
  ASSERT_TRUE(t1.removed_voters().empty());
  LanOutbox outbox;
  t1.tick(0, outbox);
  t1.tick(t1.election_deadline(), outbox);
  int64_t term = row("t1").current_term;
  EXPECT_EQ(sent<VoteRequest>(outbox, "t3").size(), 1u);
  t1.handle_consensus_message("t3", VoteResponse{Envelope{1, term, 4, "t3"}, true, std::nullopt}, 4000, outbox);
  ASSERT_NE(t1.role(), NodeRole::leader);  // t3 alone is no majority of the voters after the step
  t1.handle_consensus_message("t2", VoteResponse{Envelope{1, term, 4, "t2"}, true, std::nullopt}, 4000, outbox);
  ASSERT_EQ(t1.role(), NodeRole::leader);
  LanOutbox beats;
  t1.tick(t1.election_deadline() + 1000, beats);
  EXPECT_EQ(sent<AppendRequest>(beats, "t3").size(), 1u);
  EXPECT_EQ(sent<AppendRequest>(beats, "t2").size(), 1u);
}

// t4 joins on an empty store, handed the roster {t1, t4, t5}; it votes by term and log alone, for
// t3 of the branch it joins as for a till no roster lists, and refuses a log behind its own.
TEST_F(ConsensusNode, ANewcomerVotesByTermAndLogAlone) {
  auto& t4 = open("t4", {"t1", "t4", "t5"}, 4);
  auto answer = [&](const std::string& from, int64_t term, int64_t last_seq) {
    LanOutbox outbox;
    t4.handle_consensus_message(from, vote_request(from, term, last_seq, last_seq ? 1 : 0), 100, outbox);
    return sent<VoteResponse>(outbox, from).at(0);
  };
  EXPECT_TRUE(answer("t9", 2, 0).granted);
  EXPECT_TRUE(answer("t3", 3, 40).granted);
  EXPECT_EQ(row("t4").voted_for, "t3");
  LanOutbox outbox;
  t4.handle_consensus_message("t3", append("t3", 3, 0, 0, {roster_step(1, 3, {"t1", "t3", "t4"}, 4)}, 0), 200,
                              outbox);
  VoteResponse behind = answer("t9", 4, 60);
  EXPECT_FALSE(behind.granted);
  EXPECT_EQ(behind.error, std::nullopt);
}

// A leader of term 1 stores a step from the leader of term 2 but fails to read the roster: it has
// saved term 2, so it follows that leader all the same.
TEST_F(ConsensusNode, ALeaderThatSavedANewerTermFollowsEvenWhenTheRosterReadFails) {
  auto& t1 = open("t1", {"t1", "t2"});
  LanOutbox outbox;
  t1.tick(0, outbox);
  t1.tick(t1.election_deadline(), outbox);
  t1.handle_consensus_message("t2", VoteResponse{Envelope{1, 1, 1, "t2"}, true, std::nullopt}, 4000, outbox);
  ASSERT_EQ(t1.role(), NodeRole::leader);
  store("t1").failing.insert("load_log_entries_from");
  t1.handle_consensus_message("t2", append("t2", 2, 0, 0, {roster_step(1, 2, {"t1", "t2", "t3"}, 4)}, 0), 4200,
                              outbox);
  EXPECT_EQ(row("t1").current_term, 2);
  EXPECT_EQ(t1.role(), NodeRole::follower);
}

TEST_F(ConsensusNode, ARestartedTillDropsAStepTheLeaderReplaced) {
  ASSERT_TRUE(store("t2").append_log_entries(entries(1, 1, 1), 0).ok());
  ASSERT_TRUE(store("t2").mark_committed_through(1).ok());
  ASSERT_TRUE(store("t2").append_log_entries({roster_step(2, 1, {"t1", "t2", "t3", "t4"}, 4)}, 0).ok());
  auto& t2 = open("t2", {"t1", "t2", "t3"}, 3);
  EXPECT_EQ(t2.roster_epoch(), 4);
  LanOutbox outbox;
  AppendRequest request = append("t1", 2, 1, 1, entries(2, 2, 2), 1);
  request.envelope.roster_epoch = 3;
  t2.handle_consensus_message("t1", request, 100, outbox);
  EXPECT_TRUE(sent<AppendResponse>(outbox, "t1").at(0).ok);
  EXPECT_EQ(t2.roster_epoch(), 3);
  EXPECT_EQ(t2.voters(), (Voters{"t1", "t2", "t3"}));
  EXPECT_EQ((*store("t2").real().load_log_entry(2))->kind, "shared_config");
}

// The leader of a change that replaces two voters is lost for good; the two newcomers wait for its
// log, so one of the two voters the change drops must lead it on, once the branch has gone two
// election periods without a leader.
TEST_F(ConsensusNode, AVoterTheChangeDropsLeadsWhenTheBranchStaysLeaderless) {
  Voters voters{"t1", "t2", "t3"}, target{"t1", "t4", "t5"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, voters, 3);
  for (const char* id : {"t4", "t5"}) open(id, target, 4);
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  LanOutbox outbox;
  ASSERT_TRUE(node("t1").propose("shared_config", entries(1, 1, 1)[0].payload, now_, outbox).ok());
  deliver(std::move(outbox), now_);
  tick_all(now_ + 600);
  for (const char* id : {"t2", "t3"}) node(id).apply_roster(target, 4, Json{{"epoch", 4}}, now_);
  down_ = {"t1"};
  int64_t lost_at = now_;
  for (now_ = lost_at + 100; now_ <= lost_at + 5000; now_ += 100) tick_all(now_);
  EXPECT_EQ(row("t2").current_term, 1);
  EXPECT_EQ(row("t3").current_term, 1);
  for (; now_ <= lost_at + 20000; now_ += 100) tick_all(now_);
  EXPECT_TRUE(node("t2").role() == NodeRole::leader || node("t3").role() == NodeRole::leader);
}

// The change drops t2, which alone holds the leader's last entry when the leader is lost. t3 keeps
// campaigning and t2 keeps refusing it for its older log; those requests show t2 a live quorum,
// yet the branch has no leader, so t2 must lead it on once two election periods have passed.
TEST_F(ConsensusNode, ADroppedVoterCountsItsLeaderlessTimeFromItsLastLeader) {
  Voters voters{"t1", "t2", "t3"}, target{"t1", "t3", "t4"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, voters, 3);
  campaign("t1");
  ASSERT_EQ(node("t1").role(), NodeRole::leader);
  for (int64_t seq : {1, 2}) {
    down_ = seq == 1 ? std::set<std::string>{} : std::set<std::string>{"t3"};
    LanOutbox outbox;
    ASSERT_TRUE(node("t1").propose("shared_config", entries(seq, seq, 1)[0].payload, now_, outbox).ok());
    deliver(std::move(outbox), now_);
    tick_all(now_ + 600);
  }
  ASSERT_EQ(node("t1").commit_seq(), 3);  // the step that opened its term, and the two entries
  for (const char* id : {"t2", "t3"}) node(id).apply_roster(target, 4, Json{{"epoch", 4}}, now_);
  down_ = {"t1"};
  int64_t lost_at = now_;
  for (now_ = lost_at + 100; now_ <= lost_at + 30000; now_ += 100) tick_all(now_);
  EXPECT_EQ(node("t2").role(), NodeRole::leader);
  EXPECT_EQ(node("t3").leader_id(), std::optional<std::string>("t2"));
}

// t1 hands over its own removal while only t4 holds its last entry, and t4 is then lost: t2 and t3
// cannot win without t1's vote, which their older logs never get, so t1 leads again once the branch
// has gone two election periods without a leader.
TEST_F(ConsensusNode, ALeaderThatHandedOverLeadsAgainWhenTheBranchStaysLeaderless) {
  Voters voters{"t1", "t2", "t3"}, target{"t2", "t3", "t4"};
  for (const char* id : {"t1", "t2", "t3"}) open(id, voters, 3);
  open("t4", target, 4);
  campaign("t1");
  auto& t1 = node("t1");
  ASSERT_EQ(t1.role(), NodeRole::leader);
  for (const char* id : {"t1", "t2", "t3", "t4"}) node(id).apply_roster(target, 4, Json(), now_);
  while (auto step = t1.next_roster_step()) {
    LanOutbox outbox;
    ASSERT_TRUE(t1.propose("roster_change", *step, now_, outbox).ok());
    deliver(std::move(outbox), now_);
  }
  ASSERT_EQ(t1.voters(), (Voters{"t1", "t2", "t3", "t4"}));
  down_ = {"t2", "t3"};
  LanOutbox outbox;
  ASSERT_TRUE(t1.propose("shared_config", entries(1, 1, 1)[0].payload, now_, outbox).ok());
  deliver(std::move(outbox), now_);
  int64_t last = *store("t1").real().last_log_seq();
  ASSERT_EQ(*store("t4").real().last_log_seq(), last);
  tick_all(now_ + 100);
  ASSERT_EQ(t1.role(), NodeRole::follower);
  down_ = {"t4"};
  int64_t handed_at = now_;
  for (now_ = handed_at + 100; now_ <= handed_at + 30000 && t1.role() != NodeRole::leader; now_ += 100)
    tick_all(now_);
  EXPECT_EQ(t1.role(), NodeRole::leader);
  EXPECT_GE(now_, handed_at + 6000);
  EXPECT_GT(*store("t2").real().last_log_seq(), last);  // with the entry t1's new term opened with
}

// t2's log ends before the step that adds t4, and the roster t2 moves to lists t4 in its place.
// The voters before that step still decide elections, so t4, whose log holds the step, needs t2's
// vote: the leader that proposed the step is lost and t3 with it. A till neither roster lists gets
// the vote as well, which counts for nothing in the branch's elections.
TEST_F(ConsensusNode, ATillVotesForACandidateOfTheRosterItMovesTo) {
  ASSERT_TRUE(store("t2").append_log_entries({roster_step(1, 1, {"t1", "t2", "t3"}, 3)}, 0).ok());
  auto& t2 = open("t2", {"t1", "t2", "t3"}, 3);
  t2.apply_roster({"t1", "t4", "t5"}, 4, Json{{"epoch", 4}}, 0);
  auto answer = [&](const std::string& from, int64_t term, int64_t last_seq) {
    LanOutbox outbox;
    t2.handle_consensus_message(from, vote_request(from, term, last_seq, 1), 100, outbox);
    return sent<VoteResponse>(outbox, from).at(0);
  };
  EXPECT_TRUE(answer("t9", 2, 5).granted);
  EXPECT_FALSE(answer("t5", 3, 0).granted);  // a log behind t2's own
  VoteResponse granted = answer("t4", 3, 5);
  EXPECT_TRUE(granted.granted) << granted.error.value_or("");
  EXPECT_EQ(row("t2").voted_for, "t4");
}

}  // namespace
}  // namespace consensus_test
