// Snapshots: sending one to a lagging till, installing it, compaction and a damaged snapshot.
#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;

// A state applied through `applied`, with one stock level to recognise it by.
OrderedJson state_through(int64_t applied) {
  AllocState state;
  state.applied_seq = applied;
  state.stock["p1:l1"] = static_cast<double>(applied);
  return serialize_alloc_state(state);
}

// Makes `id` leader of term 1 with a granted vote from `voter`.
void elect_by_hand(pos::ConsensusNode& node, const std::string& voter, LanOutbox& outbox) {
  node.tick(0, outbox);
  node.tick(node.election_deadline(), outbox);
  // A campaign's term runs above every term of the log.
  int64_t term = *node.stored_current_term();
  node.handle_consensus_message(voter, VoteResponse{Envelope{1, term, 1, voter}, true, std::nullopt}, 4000, outbox);
}

TEST_F(ConsensusNode, ACompactedLeaderSendsItsSnapshotToATillBehindIt) {
  ASSERT_TRUE(store("t1").save_snapshot(state_through(500), 500, 1, 0).ok());
  ASSERT_TRUE(store("t1").append_log_entries(entries(501, 600, 1), 0).ok());
  ASSERT_TRUE(store("t1").mark_committed_through(600).ok());
  auto& t1 = open("t1", {"t1", "t2"});
  EXPECT_EQ(t1.state().applied_seq, 600);
  LanOutbox outbox;
  elect_by_hand(t1, "t2", outbox);
  ASSERT_EQ(t1.role(), NodeRole::leader);
  for (int64_t match : {0, 300}) {
    LanOutbox answers;
    t1.handle_consensus_message("t2", AppendResponse{Envelope{1, row("t1").current_term, 1, "t2"}, false, match,
                                                     "ERR_LOG_MISMATCH"},
                                4100, answers);
    auto appends = sent<AppendRequest>(answers, "t2");
    ASSERT_EQ(appends.size(), 1u) << match;
    ASSERT_TRUE(appends[0].snapshot) << match;
    EXPECT_EQ(appends[0].snapshot->last_included_seq, 500);
    EXPECT_EQ(appends[0].prev_seq, 500);
    EXPECT_EQ(appends[0].prev_term, 1);
    ASSERT_EQ(appends[0].entries.size(), 64u);
    EXPECT_EQ(appends[0].entries.front().seq, 501);
  }
}

TEST_F(ConsensusNode, ATillBehindTheSnapshotInstallsItInPlaceOfItsLog) {
  ASSERT_TRUE(store("t2").append_log_entries(entries(1, 100, 1), 0).ok());
  ASSERT_TRUE(store("t2").mark_committed_through(100).ok());
  auto& t2 = open("t2", {"t1", "t2"});
  AppendRequest request = append("t1", 2, 700, 1, entries(701, 703, 2), 703);
  request.snapshot = Snapshot{700, 1, Json::parse(state_through(700).dump())};
  LanOutbox outbox;
  t2.handle_consensus_message("t1", request, 100, outbox);
  auto answer = sent<AppendResponse>(outbox, "t1").at(0);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.match_seq, 703);
  EXPECT_GE(t2.commit_seq(), 700);
  EXPECT_EQ(t2.state().applied_seq, 703);
  EXPECT_EQ(t2.state().stock.at("p1:l1"), 700.0);
  EXPECT_EQ(*store("t2").real().load_log_entry(50), std::nullopt);
  EXPECT_EQ((*store("t2").real().load_snapshot())->last_included_seq, 700);
  EXPECT_EQ(store("t2").real().load_log_entries_from(1, 100)->front().seq, 701);
  EXPECT_EQ(row("t2").last_applied_seq, 703);
}

TEST_F(ConsensusNode, AnOlderSnapshotNeverRollsATillBack) {
  ASSERT_TRUE(store("t2").save_snapshot(state_through(750), 750, 1, 0).ok());
  ASSERT_TRUE(store("t2").append_log_entries(entries(751, 800, 1), 0).ok());
  ASSERT_TRUE(store("t2").mark_committed_through(800).ok());
  auto& t2 = open("t2", {"t1", "t2"});
  ASSERT_EQ(t2.state().applied_seq, 800);
  AppendRequest request = append("t1", 1, 700, 1, entries(701, 702, 1), 702);
  request.snapshot = Snapshot{700, 1, Json::parse(state_through(700).dump())};
  LanOutbox outbox;
  t2.handle_consensus_message("t1", request, 100, outbox);
  EXPECT_TRUE(sent<AppendResponse>(outbox, "t1").at(0).ok);
  EXPECT_EQ(t2.state().applied_seq, 800);
  EXPECT_EQ(t2.state().stock.at("p1:l1"), 750.0);
  EXPECT_EQ(t2.commit_seq(), 800);
  EXPECT_EQ((*store("t2").real().load_snapshot())->last_included_seq, 750);
  EXPECT_EQ(*store("t2").real().last_log_seq(), 800);
}

// A till that compacted everything it had committed reopens at the snapshot's commit point, so an
// older snapshot arriving after the restart still finds it past that snapshot.
TEST_F(ConsensusNode, ATillReopenedAfterCompactingAllItCommittedKeepsItsCommitPoint) {
  ASSERT_TRUE(store("t2").append_log_entries(entries(1, 80, 1), 0).ok());
  ASSERT_TRUE(store("t2").mark_committed_through(80).ok());
  ASSERT_TRUE(open("t2", {"t1", "t2"}).compact_log(80).compacted);
  auto& t2 = open("t2", {"t1", "t2"});
  EXPECT_EQ(t2.commit_seq(), 80);
  EXPECT_EQ(t2.state().applied_seq, 80);
  AppendRequest request = append("t1", 1, 50, 1, entries(51, 52, 1), 52);
  request.snapshot = Snapshot{50, 1, Json::parse(state_through(50).dump())};
  LanOutbox outbox;
  t2.handle_consensus_message("t1", request, 100, outbox);
  EXPECT_EQ(t2.state().applied_seq, 80);
  EXPECT_EQ((*store("t2").real().load_snapshot())->last_included_seq, 80);
}

// The log's marks stopped at 19 (a mark that failed), while the snapshot saved the state applied
// through 26: the till reopens at 26, not below its own state.
TEST_F(ConsensusNode, ATillReopensNoLowerThanItsAppliedState) {
  ASSERT_TRUE(store("t2").append_log_entries(entries(1, 30, 1), 0).ok());
  ASSERT_TRUE(store("t2").mark_committed_through(19).ok());
  ASSERT_TRUE(store("t2").save_snapshot(state_through(26), 8, 1, 0).ok());
  ASSERT_TRUE(store("t2").compact_log_through(8).ok());
  auto& t2 = open("t2", {"t1", "t2"});
  EXPECT_EQ(t2.state().applied_seq, 26);
  EXPECT_EQ(t2.commit_seq(), 26);
}

// The store refuses to wipe the log under a snapshot (a full disk): nothing of the installation
// stays, the till does not answer, and the leader's next try of the same append installs it. A
// till that kept the saved snapshot beside its old state would commit past it and plan on nothing.
TEST_F(ConsensusNode, AnInstallationWhoseLogWipeFailsIsDoneAgainByTheSameAppend) {
  for (int64_t held : {0, 40}) {
    const std::string id = "f" + std::to_string(held);
    ASSERT_TRUE(store(id).append_log_entries(entries(1, held, 1), 0).ok());
    auto& follower = open(id, {"t1", id});
    AppendRequest request = append("t1", 1, 700, 1, entries(701, 703, 1), 703);
    request.snapshot = Snapshot{700, 1, Json::parse(state_through(700).dump())};
    store(id).failing.insert("truncate_log_from");
    LanOutbox outbox;
    follower.handle_consensus_message("t1", request, 100, outbox);
    EXPECT_TRUE(sent<AppendResponse>(outbox, "t1").empty()) << held;
    EXPECT_EQ(*store(id).real().last_log_seq(), held) << held;
    EXPECT_EQ(follower.state().applied_seq, 0) << held;

    store(id).failing.clear();
    outbox.clear();
    follower.handle_consensus_message("t1", request, 200, outbox);
    ASSERT_EQ(sent<AppendResponse>(outbox, "t1").size(), 1u) << held;
    EXPECT_TRUE(sent<AppendResponse>(outbox, "t1")[0].ok) << held;
    EXPECT_EQ(follower.commit_seq(), 703) << held;
    EXPECT_EQ(follower.state().applied_seq, 703) << held;
    EXPECT_EQ(follower.state().stock.at("p1:l1"), 700.0) << held;
  }
}

// A leader of term 1 hears the leader of term 2 with a snapshot it fails to install: it has saved
// term 2, so it no longer leads.
TEST_F(ConsensusNode, ALeaderSteppedOverBySnapshotThatFailsNoLongerLeads) {
  auto& t1 = open("t1", {"t1", "t2"});
  LanOutbox outbox;
  elect_by_hand(t1, "t2", outbox);
  ASSERT_EQ(t1.role(), NodeRole::leader);
  store("t1").failing.insert("save_snapshot");
  AppendRequest request = append("t2", 2, 700, 1, entries(701, 702, 2), 702);
  request.snapshot = Snapshot{700, 1, Json::parse(state_through(700).dump())};
  t1.handle_consensus_message("t2", request, 4200, outbox);
  EXPECT_EQ(row("t1").current_term, 2);
  EXPECT_NE(t1.role(), NodeRole::leader);
}

TEST_F(ConsensusNode, ALeaderCompactsOnlyWhatItsSlowestVoterHolds) {
  ASSERT_TRUE(store("t1").append_log_entries(entries(1, 700, 1), 0).ok());
  ASSERT_TRUE(store("t1").mark_committed_through(700).ok());
  auto& t1 = open("t1", {"t1", "t2", "t3"});
  LanOutbox outbox;
  elect_by_hand(t1, "t2", outbox);
  ASSERT_EQ(t1.role(), NodeRole::leader);
  auto ack = [&](const std::string& peer, int64_t match) {
    t1.handle_consensus_message(peer, AppendResponse{Envelope{1, row("t1").current_term, 1, peer}, true, match,
                                                     std::nullopt}, 4100,
                                outbox);
  };
  ack("t2", 700);
  ack("t3", 650);
  EXPECT_FALSE(t1.compact_log(700).compacted);
  ack("t3", 700);
  CompactResult compacted = t1.compact_log(700);
  EXPECT_TRUE(compacted.compacted);
  EXPECT_EQ(compacted.seq, 700);
  EXPECT_EQ(*store("t1").real().last_log_seq(), 701);  // the entry its term opened with
  EXPECT_EQ(*store("t1").real().load_log_entry(700), std::nullopt);
  // A follower compacts without waiting; nothing below 1.
  auto& t2 = open("t2", {"t1", "t2", "t3"});
  EXPECT_FALSE(t2.compact_log(0).compacted);
}

TEST_F(ConsensusNode, ASnapshotThatDoesNotReadStopsTheNode) {
  OrderedJson damaged = state_through(40);
  damaged.erase("sharedConfig");
  ASSERT_TRUE(store("t1").save_snapshot(damaged, 40, 1, 0).ok());
  auto made = new_consensus_node(settings("t1"), std::shared_ptr<FlakyStore>(&store("t1"), [](FlakyStore*) {}),
                                 NodeRoster{{"t1"}, 1, Json()});
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().message.find("sharedConfig"), std::string::npos);

  ASSERT_TRUE(store("t2").append_log_entries(entries(1, 10, 1), 0).ok());
  auto& t2 = open("t2", {"t1", "t2"});
  AppendRequest request = append("t1", 1, 40, 1, entries(41, 41, 1), 41);
  request.snapshot = Snapshot{40, 1, Json::parse(damaged.dump())};
  LanOutbox outbox;
  t2.handle_consensus_message("t1", request, 100, outbox);
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(*store("t2").real().last_log_seq(), 10);
  EXPECT_EQ(*store("t2").real().load_snapshot(), std::nullopt);
}

}  // namespace
}  // namespace consensus_test
