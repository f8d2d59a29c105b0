// What the rest of the till reads of the node: commit waits, assigned branch sequences and the
// answers of a poisoned node lock.
#include <gtest/gtest.h>

#include <future>

#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/lan/leases/lan_sync_services.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

TEST_F(LanCluster, ACommitWaitAnswersForItsOwnEntryOnly) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  lead_with(t1, 5);
  int64_t proposed = 0;
  on_node(t1, [&](pos::ConsensusNode& node, int64_t, LanOutbox& sent) {
    // The log already holds 1 to 5, so this proposal takes 6 in term 1. With two voters it stays
    // uncommitted until T2 confirms it, which leaves the wait below something to wait for.
    proposed = *node.propose("shared_config", entries(6, 6, 1)[0].payload, 0, sent);
  });
  ASSERT_EQ(proposed, 6);
  // The wait names both sequence and term, because a sequence alone cannot tell this entry from
  // another leader's entry in the same place. It blocks, so it runs on its own thread while this
  // one feeds the node.
  auto waited = std::async(std::launch::async, [&] { return wait_for_commit(t1.state, 6, 1, 20s); });
  // T2 leads term 2 and its own entry at 6 commits there.
  on_node(t1, [](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
    // The append follows entry 5 of term 1 and puts a term 2 entry at 6 with commit point 6. The
    // commit point reaches the awaited sequence, but the entry there is no longer the one
    // proposed, so the wait must answer false.
    node.handle_consensus_message("T2", append("T2", 2, 5, 1, entries(6, 6, 2), 6), now, sent);
    ASSERT_EQ(node.commit_seq(), 6);
    ASSERT_EQ(node.leader_id(), std::optional<std::string>("T2"));
  });
  EXPECT_FALSE(waited.get());

  // The wait starts once 7 is in the log: a log that ends before 7 reads as replaced.
  on_node(t1, [](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
    // The commit point sent along stays at 6, so 7 is in the log but still open.
    node.handle_consensus_message("T2", append("T2", 2, 6, 2, entries(7, 7, 2), 6), now, sent);
  });
  auto next = std::async(std::launch::async, [&] { return wait_for_commit(t1.state, 7, 2, 20s); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout) << "7 is not committed yet";
  on_node(t1, [](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
    // An append without entries still carries the commit point, and moving it to 7 is what ends
    // the wait.
    node.handle_consensus_message("T2", append("T2", 2, 7, 2, {}, 7), now, sent);
  });
  EXPECT_TRUE(next.get());
  EXPECT_FALSE(wait_for_commit(t1.state, 8, 2, 50ms, 5ms)) << "nothing at 8 yet";
}

TEST_F(LanCluster, TheAssignedBranchSequenceComesFromTheCommittedState) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  lead_with(t1, 1);
  LanConsensusHooks hooks;
  hooks.assigned_branch_sequence = [lan = t1.lan](std::string_view id) { return assigned_branch_sequence(*lan, id); };
  std::shared_ptr<const LanServices> services = lan_sync_services({}, hooks);
  on_node(t1, [](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
    // Sequences count up from the first in list order: c-a gets 41 and c-b gets 42.
    ASSERT_TRUE(node.propose("seq_assign_batch", Json{{"changeIds", {"c-a", "c-b"}}, {"firstBranchSequence", 41}}, 0, sent).ok());
    EXPECT_EQ(node.state().sequence_assignments.size(), 0u);
    // T2 confirms its log through 2, the proposed batch. That makes both voters, so the entry
    // commits and its assignments become readable.
    node.handle_consensus_message("T2", AppendResponse{Envelope{1, 1, 1, "T2"}, true, 2, std::nullopt}, now, sent);
  });
  EXPECT_EQ(services->assigned_branch_sequence("c-b"), std::optional<int64_t>(42));
  EXPECT_EQ(services->assigned_branch_sequence("c-z"), std::nullopt);
  EXPECT_EQ(lan_sync_services({})->assigned_branch_sequence("c-b"), std::nullopt) << "no node handed in";
}

TEST_F(LanCluster, APoisonedNodeLockAnswersAsNoNode) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  lead_with(t1, 1);
  ConsensusRuntime& runtime = t1.consensus();
  try {
    // The exception unwinds through the live guard, and that is what poisons the lock.
    auto guard = runtime.node_lock.lock();
    throw std::runtime_error("a holder failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(runtime.node_lock.poisoned());
  EXPECT_FALSE(lan_has_live_quorum(t1.state));
  EXPECT_EQ(assigned_branch_sequence(*t1.lan, "c1"), std::nullopt);
  EXPECT_FALSE(wait_for_commit(t1.state, 1, 1, 50ms, 5ms));
  ClusterTill& t2 = add_till("T2", {"T1", "T2"});
  // T2 only lends its identity here. The caller gets no answer at all, not a refused vote.
  EXPECT_FALSE(dispatch_consensus_message(t1.state, identity_of(t2), vote_request("T2", 5, 0, 0)).has_value());
  ConsensusCourier courier(t1.state, 2s);
  EXPECT_EQ(run_consensus_pass(t1.state, courier), PassEnd::next_pass) << "a pass skips the node";
}

}  // namespace
}  // namespace consensus_test
