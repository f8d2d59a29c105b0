// The consensus node thread's periodic duties on tills of branch b1 whose nodes the test drives by
// hand: the leader's summary, roster steps, fences and sequence batches, and every till's
// compaction and notices.
#include <gtest/gtest.h>

#include <atomic>

#include "core/lan/consensus/consensus_duties.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/sync_outbox.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "tests/support/lan_test_cloud.h"
#include "tests/support/settable_clock.h"

namespace consensus_test {
namespace {

using namespace pos;

// Tests call the duties directly on the test's thread and move two clocks by hand. Votes and
// acknowledgements of the other voters are handed to the leader as messages, so those tills need
// not exist.
class ConsensusDuties : public LanCluster {
 protected:
  void SetUp() override {
    // The offset is added to the running system clock, so time also passes by itself here. The
    // lambda reads a member through `this`, which is why `TearDown` must remove it.
    platform::set_monotonic_clock_for_tests(
        [this] { return platform::system_monotonic_ns() + static_cast<uint64_t>(ahead_ms_.load()) * 1'000'000; });
    // Wall clock ticks are 100 ns long, so one millisecond is 10,000 of them.
    platform::set_wall_clock_for_tests(
        [this] { return platform::system_wall_clock_ticks() + wall_ahead_ms_.load() * 10'000; });
  }
  // The base is torn down first, while the clocks still work. They are then cleared before the
  // offsets they read are destroyed with the fixture.
  void TearDown() override {
    LanCluster::TearDown();
    platform::set_monotonic_clock_for_tests({});
    platform::set_wall_clock_for_tests({});
  }
  // The compaction check is claimed for ten minutes of the wall clock; the node's first pass took it.
  void next_compaction_window() { wall_ahead_ms_ += 600'000; }

  // `till` leads term 1 of `voters` with every other voter's vote.
  void lead(ClusterTill& till, const std::vector<std::string>& voters) {
    // The tick, 10 seconds ahead, passes the election deadline and starts the campaign. The votes
    // name term 1 outright, so this works only for a till whose first campaign this is.
    on_node(till, [&](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
      node.tick(now + 10'000, sent);
      for (const std::string& voter : voters)
        if (voter != till.id) node.handle_consensus_message(voter, VoteResponse{Envelope{1, 1, 1, voter}, true, {}}, now, sent);
      ASSERT_EQ(node.role(), NodeRole::leader);
    });
  }
  // Every voter but the leader holds the leader's whole log.
  void ack_all(ClusterTill& leader) {
    // Plays the other voters: each answers that it holds the log up to its last entry, which lets
    // the leader commit what it has appended. A test calls this after `propose` when the entry has
    // to be committed.
    on_node(leader, [&](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
      Result<int64_t> term = node.stored_current_term();
      ASSERT_TRUE(term.ok());
      Result<int64_t> stored = leader.consensus().store->last_log_seq();
      ASSERT_TRUE(stored.ok());
      // Read once before the loop, so every peer acknowledges the same sequence.
      const int64_t last = *stored;
      for (const std::string& voter : node.replication_peers())
        node.handle_consensus_message(voter, AppendResponse{Envelope{1, *term, 1, voter}, true, last, {}}, now, sent);
    });
  }
  std::vector<Json> log_rows(const ClusterTill& till, const std::string& kind) {
    // The payload column holds JSON as text and is parsed below, so tests can compare fields
    // instead of strings. Rows come in log order, which the tests on steps and batches rely on.
    Result<std::vector<Json>> rows =
        query_rows_json(till.scope, "SELECT seq, term, payload FROM lan_alloc_log WHERE kind = ?1 ORDER BY seq", {kind});
    EXPECT_TRUE(rows.ok());
    std::vector<Json> found;
    for (const Json& row : rows.value_or(std::vector<Json>{}))
      found.push_back(Json{{"payload", Json::parse(row["payload"].get<std::string>())}, {"seq", row["seq"]}, {"term", row["term"]}});
    return found;
  }
  // Counts the lines so far that contain `part`. Calling it again counts the earlier ones too, so
  // an unchanged number means that nothing was logged in between.
  static size_t lines_with(const ClusterTill& till, const std::string& part) {
    size_t found = 0;
    for (const std::string& line : new_lan_lines(till))
      if (line.find(part) != std::string::npos) ++found;
    return found;
  }
  // The till must be leading, or the assertion fails. The entry is only appended here; `ack_all`
  // stands for the answers that commit it.
  void propose(ClusterTill& till, const std::string& kind, const Json& payload) {
    on_node(till, [&](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
      ASSERT_TRUE(node.propose(kind, payload, now, sent).ok());
    });
  }

  std::atomic<int64_t> ahead_ms_{0};
  std::atomic<int64_t> wall_ahead_ms_{0};
};

// Only L1 and L5 qualify. L2 is from term 3 itself, L3 and L6 are no longer active, and L4 belongs
// to a voter. L5 is taken because ids are compared exactly: "t2" is not "T2".
TEST_F(ConsensusDuties, FencingPicksTheActiveEarlierLeasesOfTillsOutsideTheVoters) {
  auto lease = [](const std::string& id, const std::string& holder, int64_t term, const std::string& status) {
    AllocLease made;
    made.lease_id = id;
    made.terminal_id = holder;
    made.issued_term = term;
    made.status = status;
    return made;
  };
  std::vector<AllocLease> leases{lease("L1", "T3", 1, "active"), lease("L2", "T3", 3, "active"),
                                 lease("L3", "T3", 1, "returned"), lease("L4", "T2", 1, "active"),
                                 lease("L5", "t2", 2, "active"),  lease("L6", "T3", 2, "fenced")};
  EXPECT_EQ(select_leases_to_fence(leases, 3, {"T1", "T2"}), (std::vector<std::string>{"L1", "L5"}));
}

// Two duties in sequence: the leader moves the branch from T1, T2, T3 to T1, T2, T4, and once T3
// is out, its lease from an earlier term is fenced.
TEST_F(ConsensusDuties, ANewRosterMovesOneVoterAtATimeThenTheRemovedTillsLeasesAreFenced) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2", "T3"});
  lead(t1, {"T1", "T2", "T3"});
  propose(t1, "lease_grant", Json{{"kind", "receipt_number"}, {"leaseId", "L1"}, {"rangeEnd", 500}, {"rangeStart", 1},
                                  {"scope", "receipt_number"}, {"terminalId", "T3"}, {"ttlMs", 1000}});
  ack_all(t1);
  // A new term: T1 leads again in term 2, so L1 is of an earlier term, and T3 gets L2 in this one.
  on_node(t1, [&](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
    node.step_down(2, now);
    node.tick(now + 10'000, sent);
    // The votes must name the term of the campaign just started, so it is read back from the store
    // instead of being written out.
    Result<int64_t> term = node.stored_current_term();
    for (const char* voter : {"T2", "T3"})
      node.handle_consensus_message(voter, VoteResponse{Envelope{1, *term, 1, voter}, true, {}}, now, sent);
    ASSERT_EQ(node.role(), NodeRole::leader);
  });
  // T3 gets this lease from the present term of the leader, with the numbers that follow L1's 1 to
  // 500. It is there to show what must not be fenced.
  propose(t1, "lease_grant", Json{{"kind", "receipt_number"}, {"leaseId", "L2"}, {"rangeEnd", 1000}, {"rangeStart", 501},
                                  {"scope", "receipt_number"}, {"terminalId", "T3"}, {"ttlMs", 1000}});
  ack_all(t1);

  testing_support::LanTillIds ids;
  ids.terminal_id = "T1";
  // The new roster, epoch 5, swaps T3 for T4. It is stored on the till only; the passes below
  // bring it to the branch log.
  testing_support::adopt_test_roster(t1.scope, ids, ca_, {"T1", "T2", "T4"}, 5);
  ConsensusCourier courier(t1.state, std::chrono::seconds(1));
  // Each pass is followed by acknowledgements, so that what it appended can commit before the next
  // pass. The eight passes leave room for both roster steps and the fence.
  for (int pass = 0; pass < 8; ++pass) {
    ASSERT_EQ(run_consensus_pass(t1.state, courier), PassEnd::next_pass);
    ack_all(t1);
  }
  std::vector<std::vector<std::string>> steps;
  for (const Json& row : log_rows(t1, "roster_change")) {
    steps.push_back(row["payload"]["voters"].get<std::vector<std::string>>());
  }
  std::vector<std::vector<std::string>> moving;
  // Drops the entries that still have the old voters and folds repeats into one, leaving just the
  // changes. For example 123, 1234, 1234, 124 becomes 1234, 124.
  for (const auto& step : steps)
    if (moving.empty() ? step != std::vector<std::string>{"T1", "T2", "T3"} : step != moving.back()) moving.push_back(step);
  ASSERT_EQ(moving.size(), 2u) << Json(steps).dump();
  // T4 is added before T3 is removed, so neighbouring rosters differ by a single voter.
  EXPECT_EQ(moving[0], (std::vector<std::string>{"T1", "T2", "T3", "T4"}));
  EXPECT_EQ(moving[1], (std::vector<std::string>{"T1", "T2", "T4"}));
  EXPECT_GE(lines_with(t1, "published roster epoch 5 to the branch log"), 2u);

  // L2 is held by the removed T3 as well, but is of the leader's present term, so L1 alone is
  // fenced. It is fenced once, although the passes go on.
  std::vector<Json> fences = log_rows(t1, "lease_fence");
  ASSERT_EQ(fences.size(), 1u);
  EXPECT_EQ(fences[0]["payload"], (Json{{"leaseId", "L1"}, {"reason", "holder_removed_from_roster"}}));
  EXPECT_EQ(lines_with(t1, R"(fenced 1 lease(s) held by removed terminals: ["L1"])"), 1u);
}

// Covers the size of a batch, where its numbering starts, and that a till which is not leading
// assigns nothing.
TEST_F(ConsensusDuties, WaitingSalesAreNumberedInOutboxOrderSixtyFourAtATime) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  lead_with(t1, 0);
  SyncOutboxState outbox;
  for (int i = 0; i < 70; ++i) {
    SyncPendingChange change;
    change.sequence = i + 1;
    change.entity_key = "orders:o" + std::to_string(i);
    change.change_id = "c" + std::to_string(i);
    change.change = Json::object();
    outbox.pending.push_back(change);
  }
  ASSERT_TRUE(save_sync_outbox_state(t1.scope, outbox).ok());
  // The cursor has no sequence in it, so numbering starts at 1.
  ASSERT_TRUE(write_document(t1.scope, "sync.pullCursor", Json{{"other", 7}}).ok());
  // The first call takes 64 of the 70 sales and the second the other 6. The third finds nothing
  // left to number and must not append an empty batch.
  assign_branch_sequences(t1.state);
  assign_branch_sequences(t1.state);
  assign_branch_sequences(t1.state);
  std::vector<Json> batches = log_rows(t1, "seq_assign_batch");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]["payload"]["firstBranchSequence"], 1);
  ASSERT_EQ(batches[0]["payload"]["changeIds"].size(), 64u);
  EXPECT_EQ(batches[0]["payload"]["changeIds"][0], "c0");
  EXPECT_EQ(batches[0]["payload"]["changeIds"][63], "c63");
  // Numbering goes on where the first batch ended: 1 + 64 = 65.
  EXPECT_EQ(batches[1]["payload"]["firstBranchSequence"], 65);
  EXPECT_EQ(batches[1]["payload"]["changeIds"].size(), 6u);
  // The batch is entry 2 because entry 1 is the one the leader opened its term with.
  EXPECT_EQ(lines_with(t1, "assigned branch sequences from 1 to 64 sale(s) (entry 2)"), 1u);

  ClusterTill& t9 = add_till_with_node("T9", {"T9", "T2"});
  lead_with(t9, 0);
  // An empty batch from 30 uses up no number, so by the log alone the next one would be 30.
  propose(t9, "seq_assign_batch", Json{{"changeIds", Json::array()}, {"firstBranchSequence", 30}});
  outbox.pending.resize(1);
  ASSERT_TRUE(save_sync_outbox_state(t9.scope, outbox).ok());
  // The cursor has seen the sequence 41, further than both the log's 30 and its own
  // `lastBranchSequence` of 3. The highest wins, so the next batch starts at 42 and reuses no
  // number.
  ASSERT_TRUE(write_document(t9.scope, "sync.pullCursor", Json{{"lastBranchSequence", 3}, {"lastContiguousSeq", 41}}).ok());
  assign_branch_sequences(t9.state);
  batches = log_rows(t9, "seq_assign_batch");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1]["payload"]["firstBranchSequence"], 42);

  // A follower does none of the leader's duties, but still settles its spends.
  ClusterTill& follower = add_till_with_node("T5", {"T5", "T6"});
  // The follower has a sale waiting too, so its empty log comes from its role and not from a lack
  // of work.
  ASSERT_TRUE(save_sync_outbox_state(follower.scope, outbox).ok());
  send_cluster_summary(follower.state);
  pos::publish_roster(follower.state);
  fence_leases(follower.state);
  assign_branch_sequences(follower.state);
  EXPECT_TRUE(log_rows(follower, "seq_assign_batch").empty());
  EXPECT_TRUE(log_rows(follower, "roster_change").empty());
  submit_lease_spends(follower.state);
  EXPECT_EQ(lines_with(follower, "reconcile submission skipped: branch has no leader"), 1u);
}

TEST_F(ConsensusDuties, TheLogIsCompactedOnlyBeyondTheNewest500AndWhileNothingWaitsForTheCloud) {
  // 480 entries are fewer than the 500 to be kept, so the check finds nothing to compact.
  ClusterTill& short_log = add_till_with_node("T1", {"T1", "T2"});
  lead_with(short_log, 480);
  // Without this step the check would be skipped as already claimed, and the absence of a log line
  // would prove nothing about the length.
  next_compaction_window();
  check_log_compaction(short_log.state);
  EXPECT_EQ(lines_with(short_log, "compacted the branch log"), 0u);

  ClusterTill& reachable = add_till_with_node("T3", {"T3", "T2"});
  lead_with(reachable, 1200);
  ASSERT_TRUE(write_document(reachable.scope, "sync.lastStatus", Json{{"cloudReachable", true}}).ok());
  next_compaction_window();
  check_log_compaction(reachable.state);
  // 1200 entries less the newest 500 leaves 700 to compact; 701 to 1200 stay in the log.
  EXPECT_EQ(lines_with(reachable, "compacted the branch log through seq 700"), 1u);
  // Claimed for ten minutes.
  check_log_compaction(reachable.state);
  EXPECT_EQ(lines_with(reachable, "compacted the branch log"), 1u);

  ClusterTill& away = add_till_with_node("T4", {"T4", "T2"});
  lead_with(away, 1200);
  // The log is as long as T3's and the window is open again, so the unreachable cloud is the one
  // thing that stops the compaction.
  ASSERT_TRUE(write_document(away.scope, "sync.lastStatus", Json{{"cloudReachable", false}}).ok());
  next_compaction_window();
  check_log_compaction(away.state);
  EXPECT_EQ(lines_with(away, "compacted the branch log"), 0u);
}

TEST_F(ConsensusDuties, AnUnknownEntryIsRecordedAndTheSummaryGoesToTheCloudAtMostEvery10s) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  lead_with(t1, 0);
  testing_support::LanTestCloud cloud(t1.scope / "cloud");
  ASSERT_TRUE(execute_sql(t1.scope, "UPDATE tenants SET onboarding_token_plain = ?1 WHERE id = 't1'",
                          {"onboarding-key-" + std::string(25, 'o')})
                  .ok());
  // The duty finds the cloud's address in this document. The store id b1 is what the request must
  // carry as `branchId`.
  const Json draft{{"state", "LocalDraft"},
                   {"tenantId", "t1"},
                   {"draft", Json{{"posApiUrl", cloud.api_url()}, {"storeId", "b1"}, {"terminalId", "T1"}}}};
  ASSERT_TRUE(write_document(t1.scope, "onboarding", draft).ok());

  send_cluster_summary(t1.state);
  send_cluster_summary(t1.state);
  // The first call sends and the second comes too soon. At 9 seconds the third is still within the
  // wait, so one request is expected; the further second below completes the 10 and lets the next
  // one out.
  ahead_ms_ += 9'000;
  send_cluster_summary(t1.state);
  ASSERT_EQ(cloud.requests(testing_support::LanCloudOperation::summary).size(), 1u);
  ahead_ms_ += 1'000;
  send_cluster_summary(t1.state);
  std::vector<testing_support::LanCloudRequest> sent = cloud.requests(testing_support::LanCloudOperation::summary);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body["branchId"], "b1");
  EXPECT_EQ(sent[0].body["terminalId"], "T1");
  EXPECT_EQ(sent[0].body["term"], 1);
  EXPECT_EQ(sent[0].body["summary"]["role"], "leader");

  // A kind the node does not know can still be proposed and committed. It becomes entry 2, after
  // the entry that opened the term.
  propose(t1, "price_change", Json{{"amount", 5}});
  ack_all(t1);
  ConsensusCourier courier(t1.state, std::chrono::seconds(1));
  // The notice is written by a pass, so the entry must be acknowledged before it. The log keeps
  // the entry while the state is left unchanged by it.
  ASSERT_EQ(run_consensus_pass(t1.state, courier), PassEnd::next_pass);
  EXPECT_EQ(lines_with(t1, "committed entry 2 has unknown kind 'price_change' — recorded, not applied"), 1u);
}

}  // namespace
}  // namespace consensus_test
