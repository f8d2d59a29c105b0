// The cluster's side of the LAN status and of a till's summary, on tills of branch b1 whose node
// one pass has made.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/lan/consensus/cluster_status.h"
#include "core/lan/consensus/consensus_pass.h"
#include "core/lan/status/lan_status.h"
#include "core/lan/status/lan_summary.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/sync_runtime.h"
#include "desktop/till_routes.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;

// Gives the names in the object's own iteration order. Comparing the whole list fails on an extra
// key as well as on a missing one, so a field added to a status has to be added to the tests too.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto member = object.begin(); member != object.end(); ++member) keys.push_back(member.key());
  return keys;
}

class LanStatus : public LanCluster {};

// Checks the whole block for a node that has heard from one of its two peers, then the quorum and
// witness parts again with four voters.
TEST_F(LanStatus, TheBlockAddsTheClusterBesideThePeers) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2", "T3"});
  // Contact is noted by hand at the node's present time, which is what makes T3 count as present.
  // T2 is never heard from and stays absent.
  on_node(t1, [](pos::ConsensusNode& node, int64_t now, LanOutbox&) { node.note_peer_contact("T3", now); });
  Json status = build_lan_status(t1.state);
  EXPECT_EQ(keys_of(status),
            (std::vector<std::string>{"branchConflict", "clientIsolation", "commitSeq", "enabled", "flaggedOversells", "lastLogSeq",
                                      "leaderId", "peers", "pendingSharedConfig", "quarantinedSales", "quorum", "role",
                                      "term", "witness"}));
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["branchConflict"], nullptr);
  EXPECT_EQ(status["role"], "discovering");
  EXPECT_EQ(status["leaderId"], nullptr);
  // `have` is 2 because T1 counts itself beside T3, and `need` is 2, the majority of three voters.
  // Absent members are still listed.
  EXPECT_EQ(status["quorum"],
            (Json{{"have", 2},
                  {"members", Json::array({Json{{"present", true}, {"runtime", "desktop"}, {"terminalId", "T1"}},
                                           Json{{"present", false}, {"runtime", "desktop"}, {"terminalId", "T2"}},
                                           Json{{"present", true}, {"runtime", "desktop"}, {"terminalId", "T3"}}})},
                  {"need", 2}}));
  EXPECT_EQ(status["witness"], (Json{{"attestedSeq", 0}, {"backing", false}, {"eligible", false}, {"enabled", false},
                                     {"term", nullptr}}));
  // The start-up hands the same block to the sync status.
  std::shared_ptr<const SyncRuntime> runtime = till_sync_runtime();
  // Only the keys are compared, which is enough to show that the start-up wired in the full block
  // and not the peer part alone.
  EXPECT_EQ(keys_of(runtime->lan->build_lan_status(t1.state)), keys_of(status));

  // A four-voter roster needs three, and with the witness on it is eligible; "have" counts this till.
  ClusterTill& t4 = add_till_with_node("T4", {"T4", "T5", "T6", "T7"});
  // The witness is switched on in the node itself, not through the tenant setting.
  on_node(t4, [](pos::ConsensusNode& node, int64_t, LanOutbox&) { node.set_witness_enabled(true); });
  Json four = build_cluster_status(t4.state);
  EXPECT_EQ(four["quorum"]["need"], 3);
  // No contact was noted for T5, T6 or T7, so only T4 itself is counted: one of the three needed.
  EXPECT_EQ(four["quorum"]["have"], 1);
  EXPECT_EQ(four["witness"]["eligible"], true);
  EXPECT_EQ(four["witness"]["enabled"], true);
}

// The rows are written straight into the tables, so the counts must be read from there and not
// from anything the node holds in memory.
TEST_F(LanStatus, TheOpenCountsComeFromTheTillsTables) {
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2", "T3"});
  // One row more than the count will show. Binding `?1` twice gives each row its own flag and
  // order id, f0 to f200.
  for (int i = 0; i < 201; ++i) {
    ASSERT_TRUE(execute_sql(t1.scope,
                            "INSERT INTO lan_flagged_oversell (flag_id, order_id, product_id, location_id, quantity, "
                            "allotment_remaining, shortfall, created_at) VALUES (?1, ?1, 'p', 'l', 1, 0, 1, ?2)",
                            {"f" + std::to_string(i), std::to_string(i)})
                    .ok());
  }
  // This row differs from those above in having `resolved_at` set, which marks the oversell as
  // settled.
  ASSERT_TRUE(execute_sql(t1.scope,
                          "INSERT INTO lan_flagged_oversell (flag_id, order_id, product_id, location_id, quantity, "
                          "allotment_remaining, shortfall, created_at, resolved_at) VALUES ('done', 'o', 'p', 'l', 1, "
                          "0, 1, 5, 6)",
                          {})
                  .ok());
  for (const char* spend : {"s1", "s2"}) {
    ASSERT_TRUE(execute_sql(t1.scope,
                            "INSERT INTO lan_spend_quarantine (spend_id, change_id, lease_id, value, reason, "
                            "created_at) VALUES (?1, ?1, 'L', '1', 'unknown_lease', 1)",
                            {std::string(spend)})
                    .ok());
  }
  ASSERT_TRUE(execute_sql(t1.scope,
                          "INSERT INTO lan_shared_config_queue (change_id, entity_type, entity_id, queued_at) VALUES "
                          "('c1', 'tenantSettings', 'tax', 1)",
                          {})
                  .ok());
  Json status = build_cluster_status(t1.state);
  // The count stops at 200 although 201 rows are open, so 200 is to be read as "200 or more".
  EXPECT_EQ(status["flaggedOversells"], 200);
  EXPECT_EQ(status["quarantinedSales"], 2);
  EXPECT_EQ(status["pendingSharedConfig"], 1);
}

// A till that heard another branch says so in its status, and once in its log as an error, and
// stops leading.
TEST_F(LanStatus, ABranchConflictShowsInTheStatusAndTheLogOnce) {
  // T1 leads before the conflict is held, so the change of role below is the conflict's doing.
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  lead_with(t1, 2);
  // The conflict is put into the node directly, in place of a second branch's messages. Its text
  // is what the status and the log must repeat word for word.
  on_node(t1, [](pos::ConsensusNode& node, int64_t now, LanOutbox&) {
    node.hold_branch_conflict("two leaders in term 1: T1 and T2", now);
  });
  // The status shows the conflict at once, before a pass has run; the log line needs a pass.
  EXPECT_EQ(build_lan_status(t1.state)["branchConflict"], "two leaders in term 1: T1 and T2");
  EXPECT_EQ(build_lan_status(t1.state)["role"], "solo_leased");
  // The conflict is still held at the second pass, so two passes with a single line show that it
  // is not logged again.
  for (int pass = 0; pass < 2; ++pass) {
    ConsensusCourier courier(t1.state, std::chrono::seconds(2));
    ASSERT_EQ(run_consensus_pass(t1.state, courier), PassEnd::next_pass);
  }
  std::vector<std::string> errors = lan_lines(t1.scope, "ERROR");
  // Counts the matching lines instead of all errors, so an unrelated error does not break the
  // test, and prints them all if the count is wrong.
  ASSERT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& line) { return line.find("branch log conflict") != std::string::npos; }),
            1)
      << ::testing::PrintToString(errors);
  EXPECT_NE(errors.back().find("branch log conflict: two leaders in term 1: T1 and T2; this till stopped leading and "
                               "granting receipt numbers and stock leases"),
            std::string::npos);
}

TEST_F(LanStatus, TheSummaryTellsWhatTheNodeKnowsOrThatTheTillStillDiscovers) {
  // T9 is added without a node while T1 gets one and leads, so the two summaries show both cases
  // side by side.
  ClusterTill& lone = add_till("T9", {"T9", "T1"});
  ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
  lead_with(t1, 2);

  // The summary is made for one reader: the identity passed in comes back as `peer`, and the till
  // that builds it is `from`.
  Json summary = build_lan_summary(t1.state, identity_of(lone));
  EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"from", "leaderId", "leases", "peer", "quorum", "role",
                                                        "rosterEpoch", "term", "v"}));
  EXPECT_EQ(summary["from"], "T1");
  EXPECT_EQ(summary["peer"], (Json{{"terminalId", "T9"}}));
  EXPECT_EQ(summary["role"], "leader");
  EXPECT_EQ(summary["leaderId"], "T1");
  EXPECT_EQ(summary["term"], 1);
  EXPECT_EQ(summary["quorum"]["need"], 2);
  // With the lead at 2 entries, the commit point and the end of the log agree: nothing is waiting
  // for T2's answer.
  EXPECT_EQ(build_cluster_status(t1.state)["commitSeq"], 2);
  EXPECT_EQ(build_cluster_status(t1.state)["lastLogSeq"], 2);

  // A till without a node still gives a full summary, with term 0 and null for the leader and
  // quorum. `leases` stays an object, so a reader can look into it without a null check.
  Json discovering = build_lan_summary(lone.state, identity_of(t1));
  EXPECT_EQ(discovering["role"], "discovering");
  EXPECT_EQ(discovering["term"], 0);
  EXPECT_EQ(discovering["leaderId"], nullptr);
  EXPECT_EQ(discovering["quorum"], nullptr);
  EXPECT_EQ(discovering["from"], "T9");
  EXPECT_EQ(discovering["v"], 1);
  EXPECT_TRUE(discovering["leases"].is_object());

  // Without a node the sync status's block is the peer part alone.
  set_setting(lone, "lan.enabled", "false");
  // With the LAN switched off, the cluster's keys are left out altogether rather than sent as
  // null, so a reader must test for their presence.
  EXPECT_EQ(keys_of(build_lan_status(lone.state)),
            (std::vector<std::string>{"clientIsolation", "enabled", "peers"}));
  EXPECT_EQ(build_lan_status(lone.state)["enabled"], false);
}

}  // namespace
}  // namespace consensus_test
