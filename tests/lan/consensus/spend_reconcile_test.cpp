// Settling lease spends with the branch leader on three tills of branch b1 in one process: the
// till's submission, the leader's verdicts and numbering, quarantine, and spends from stock shares.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/lan_leader_actions.h"
#include "core/lan/consensus/spend_reconciliation.h"
#include "core/lan/leases/receipt_number_lease.h"
#include "core/lan/leases/spend_reconcile.h"
#include "core/local_db/sql_helpers.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "tests/lan/consensus/node_fixture.h"
#include "tests/support/settable_clock.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

const std::map<std::string, std::string> kQuick{{"lan.electionTimeoutMs", "500"}, {"lan.heartbeatMs", "100"}};

class SpendReconcile : public LanCluster {
 protected:
  void SetUp() override {
    platform::set_wall_clock_for_tests(
        [this] { return platform::system_wall_clock_ticks() + ahead_ms_.load() * 10'000; });
  }
  void TearDown() override {
    LanCluster::TearDown();
    platform::set_wall_clock_for_tests({});
  }
  // Moves the wall clock on, so the node threads' 10 s duties fall due at their next pass.
  void advance_wall(int64_t ms) { ahead_ms_ += ms; }

  // Tills `ids` listening with the leader's actions behind their routes; a till whose `refusing`
  // is set answers every submission as a till that lost the leadership.
  std::string start_branch(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) add_till(id, ids, kQuick);
    for (const std::string& id : ids) {
      LanRouteHooks hooks;
      hooks.consensus_hook = dispatch_consensus_message;
      hooks.action_hook = [this](const ApiState& state, const PeerIdentity& caller, const std::string& action,
                                 const Json& body) {
        if (action == "reconcile" && refusing_) {
          return LanActionAnswer{409, Json{{"error", "ERR_NOT_LEADER"}, {"leaderId", nullptr}, {"v", 1}}};
        }
        return handle_lan_action(state, caller, action, body);
      };
      start_listener(till(id), hooks);
    }
    seed_registries();
    for (const std::string& id : ids) start_node(till(id));
    std::string leader;
    EXPECT_TRUE(eventually([&] { return settled(ids, &leader); }, 10s));
    // The followers' logs hold the leader's term once a roster step of it commits.
    EXPECT_TRUE(eventually([&] { return view_node(till(leader))->commit_seq > 0; }, 5s));
    return leader;
  }

  // Proposes on the leader and waits until every till of `ids` applied it.
  void commit_on(ClusterTill& leader, const std::string& kind, const Json& payload) {
    int64_t seq = 0;
    on_node(leader, [&](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
      Result<int64_t> proposed = node.propose(kind, payload, now, sent);
      ASSERT_TRUE(proposed.ok());
      seq = *proposed;
    });
    ASSERT_TRUE(eventually([&] { return view_node(leader)->commit_seq >= seq; }, 5s)) << kind;
  }

  AllocState committed(ClusterTill& till) {
    AllocState state;
    on_node(till, [&](pos::ConsensusNode& node, int64_t, LanOutbox&) { state = node.state(); });
    return state;
  }

  void add_spend(const ClusterTill& till, const std::string& spend_id, const std::string& lease_id,
                 const std::string& value) {
    ASSERT_TRUE(execute_sql(till.scope,
                            "INSERT INTO lan_lease_spends (spend_id, lease_id, value, spent_at) VALUES (?1, ?2, ?3, ?4)",
                            {spend_id, lease_id, value, std::to_string(++spent_at_)})
                    .ok());
  }
  int64_t count(const ClusterTill& till, const std::string& sql) {
    Result<std::vector<Json>> rows = query_rows_json(till.scope, sql, {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() && !rows->empty() ? rows->front()["n"].get<int64_t>() : -1;
  }
  static bool has_line(const ClusterTill& till, const std::string& line) {
    for (const std::string& written : new_lan_lines(till))
      if (written.find(line) != std::string::npos) return true;
    return false;
  }

  std::atomic<int64_t> ahead_ms_{0};
  std::atomic<bool> refusing_{false};
  int64_t spent_at_ = 0;
};

TEST_F(SpendReconcile, AFollowersSpendsAreNumberedByTheLeaderInSubmissionOrder) {
  const std::vector<std::string> ids{"T1", "T2", "T3"};
  ClusterTill& leader = till(start_branch(ids));
  ClusterTill& follower = till(leader.id == "T2" ? "T3" : "T2");
  const std::string other = leader.id == "T1" ? (follower.id == "T2" ? "T3" : "T2") : "T1";

  LanActionAnswer grant = run_lan_action(leader.state, follower.id, "request", Json::object());
  ASSERT_EQ(grant.status, 200) << grant.body.dump();
  ASSERT_TRUE(store_receipt_lease_grant(follower.scope, grant.body).ok());
  const std::string lease = grant.body["leaseId"];
  const int64_t first = grant.body["rangeStart"];
  LanActionAnswer foreign = run_lan_action(leader.state, other, "request", Json::object());
  ASSERT_EQ(foreign.status, 200);
  commit_on(leader, "seq_assign_batch", Json{{"changeIds", Json::array()}, {"firstBranchSequence", 41}});

  for (int i = 0; i < 3; ++i) add_spend(follower, "s" + std::to_string(i + 1), lease, std::to_string(first + i));
  advance_wall(10'000);
  ASSERT_TRUE(eventually([&] { return count(follower, "SELECT COUNT(*) AS n FROM lan_lease_spends WHERE synced = 1") == 3; }, 10s));
  AllocState state = committed(leader);
  EXPECT_EQ(state.sequence_assignments["s1"], 41);
  EXPECT_EQ(state.sequence_assignments["s2"], 42);
  EXPECT_EQ(state.sequence_assignments["s3"], 43);
  EXPECT_TRUE(eventually([&] { return has_line(follower, "reconciled 3 offline sale(s) with the branch leader"); }, 2s));

  // The next batch goes on from 44; a spend resubmitted after its answer was lost keeps its number.
  add_spend(follower, "s4", lease, std::to_string(first + 3));
  ASSERT_TRUE(execute_sql(follower.scope, "UPDATE lan_lease_spends SET synced = 0 WHERE spend_id = 's2'", {}).ok());
  Result<int64_t> reported = report_lease_spends(follower.state);
  ASSERT_TRUE(reported.ok()) << reported.error().message;
  EXPECT_EQ(*reported, 2);
  EXPECT_EQ(committed(leader).sequence_assignments["s4"], 44);
  LanActionAnswer again = run_lan_action(
      leader.state, follower.id, "reconcile",
      Json{{"spends", Json::array({Json{{"leaseId", lease}, {"spendId", "s2"}, {"value", std::to_string(first + 1)}},
                                   Json{{"leaseId", lease}, {"spendId", "s5"}, {"value", std::to_string(first + 4)}},
                                   Json{{"leaseId", lease}, {"spendId", "s5"}, {"value", std::to_string(first + 4)}}})}});
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["results"][0],
            (Json{{"accepted", true}, {"branchSequence", 42}, {"changeId", "s2"}, {"duplicate", true}, {"spendId", "s2"}}));
  EXPECT_EQ(again.body["results"][1]["branchSequence"], 45);
  // The second of one spend id is a duplicate; its answer carries the number the first got.
  EXPECT_EQ(again.body["results"][2],
            (Json{{"accepted", true}, {"branchSequence", 45}, {"changeId", "s5"}, {"duplicate", true}, {"spendId", "s5"}}));
  EXPECT_EQ(again.body["discardedEntries"], Json::array());
  EXPECT_EQ(again.body["truncateFrom"], nullptr);

  // A spend on another till's lease lands in quarantine; so does a result the leader left unjudged.
  add_spend(follower, "s6", foreign.body["leaseId"], std::to_string(foreign.body["rangeStart"].get<int64_t>()));
  reported = report_lease_spends(follower.state);
  ASSERT_TRUE(reported.ok()) << reported.error().message;
  EXPECT_EQ(*reported, 0);
  EXPECT_EQ(count(follower, "SELECT COUNT(*) AS n FROM lan_spend_quarantine WHERE spend_id = 's6' AND "
                            "reason = 'lease_belongs_to_another_terminal' AND resolved_at IS NULL"),
            1);
  EXPECT_TRUE(has_line(follower, "sale s6 quarantined for manager review: lease_belongs_to_another_terminal"));
  add_spend(follower, "s7", lease, "9");
  Result<int64_t> unjudged = apply_reconcile_results(follower.scope, Json{{"results", Json::array({Json{{"spendId", "s7"}}})}});
  ASSERT_TRUE(unjudged.ok());
  EXPECT_EQ(*unjudged, 0);
  EXPECT_EQ(count(follower, "SELECT COUNT(*) AS n FROM lan_spend_quarantine WHERE spend_id = 's7' AND "
                            "reason = 'rejected_by_leader' AND change_id = 's7'"),
            1);

  // A till that lost the leadership meanwhile: nothing is settled and the duty says why.
  refusing_ = true;
  add_spend(follower, "s8", lease, std::to_string(first + 8));
  reported = report_lease_spends(follower.state);
  ASSERT_FALSE(reported.ok());
  EXPECT_EQ(reported.error().message, R"(leader answered 409: {"error":"ERR_NOT_LEADER","leaderId":null,"v":1})");
  advance_wall(10'000);
  EXPECT_TRUE(eventually([&] { return has_line(follower, R"(reconcile submission skipped: leader answered 409: {"error")"); }, 5s));
  EXPECT_EQ(count(follower, "SELECT COUNT(*) AS n FROM lan_lease_spends WHERE spend_id = 's8' AND synced = 0"), 1);
}

TEST_F(SpendReconcile, UnitsSoldFromAShareLeaveTheBranchsStockAndTheShare) {
  const std::vector<std::string> ids{"T1", "T2", "T3"};
  ClusterTill& leader = till(start_branch(ids));
  ClusterTill& follower = till(leader.id == "T2" ? "T3" : "T2");
  commit_on(leader, "stock_decrement",
            Json{{"available", 5}, {"changeId", "seed"}, {"locationId", "l"}, {"productId", "p"}, {"qty", 0}});
  commit_on(leader, "lease_grant", Json{{"kind", "stock"}, {"leaseId", "S1"}, {"quantity", 5}, {"scope", "p:l"},
                                        {"terminalId", follower.id}, {"ttlMs", 86'400'000}});

  add_spend(follower, "k1", "S1", "2");
  add_spend(follower, "k2", "S1", "0.5");
  Result<int64_t> reported = report_lease_spends(follower.state);
  ASSERT_TRUE(reported.ok()) << reported.error().message;
  EXPECT_EQ(*reported, 2);
  AllocState state = committed(leader);
  EXPECT_EQ(state.stock["p:l"], 2.5);
  EXPECT_EQ(state.leases.back().quantity, 2.5);
  EXPECT_TRUE(state.stock_spends.contains("k1") && state.stock_spends.contains("k2"));
  EXPECT_FALSE(state.sequence_assignments.contains("k1"));

  ASSERT_TRUE(execute_sql(follower.scope, "UPDATE lan_lease_spends SET synced = 0 WHERE spend_id = 'k1'", {}).ok());
  add_spend(follower, "k3", "S1", "abc");
  LanActionAnswer again = run_lan_action(
      leader.state, follower.id, "reconcile",
      Json{{"spends", Json::array({Json{{"leaseId", "S1"}, {"spendId", "k1"}, {"value", "2"}}})}});
  EXPECT_EQ(again.body["results"][0]["duplicate"], true);
  reported = report_lease_spends(follower.state);
  ASSERT_TRUE(reported.ok());
  EXPECT_EQ(*reported, 1);
  EXPECT_EQ(committed(leader).stock["p:l"], 2.5);
  EXPECT_EQ(count(follower, "SELECT COUNT(*) AS n FROM lan_spend_quarantine WHERE spend_id = 'k3' AND "
                            "reason = 'spend_out_of_range'"),
            1);

  // The leader's own spend from its share settles on its log, without a submission.
  commit_on(leader, "lease_grant", Json{{"kind", "stock"}, {"leaseId", "S2"}, {"quantity", 1}, {"scope", "p:l"},
                                        {"terminalId", leader.id}, {"ttlMs", 86'400'000}});
  add_spend(leader, "own", "S2", "1");
  advance_wall(10'000);
  ASSERT_TRUE(eventually([&] { return committed(leader).stock_spends.contains("own"); }, 5s));
  EXPECT_EQ(committed(leader).stock["p:l"], 1.5);
  advance_wall(10'000);
  EXPECT_TRUE(eventually([&] { return count(leader, "SELECT COUNT(*) AS n FROM lan_lease_spends WHERE spend_id = 'own' AND synced = 1") == 1; }, 5s));
}

// A leader whose log refuses the numbering answers 409 with the refusal: the till keeps its spends.
TEST_F(SpendReconcile, AFailedProposalIsNotAnAcceptance) {
  ClusterTill& t1 = add_till("T1", {"T1"}, kQuick);
  auto flaky = std::make_shared<FlakyStore>(t1.scope);
  NodeSettings settings;
  settings.own_terminal_id = "T1";
  settings.election_timeout_lower_ms = 500;
  settings.election_timeout_upper_ms = 1000;
  settings.heartbeat_ms = 100;
  Result<pos::ConsensusNode> node = pos::ConsensusNode::open(settings, flaky, NodeRoster{{"T1"}, 1, Json()});
  ASSERT_TRUE(node.ok());
  t1.consensus().node.emplace(std::move(node).value());
  t1.consensus().store = flaky;
  start_listener(t1);
  start_node(t1);
  ASSERT_TRUE(eventually([&] { return view_node(t1)->role == NodeRole::leader; }, 5s));
  LanActionAnswer grant = run_lan_action(t1.state, "T2", "request", Json::object());
  ASSERT_EQ(grant.status, 200) << grant.body.dump();

  flaky->failing.insert("append_log_entries");
  const Json body{{"spends", Json::array({Json{{"leaseId", grant.body["leaseId"]}, {"spendId", "x1"},
                                               {"value", std::to_string(grant.body["rangeStart"].get<int64_t>())}}})}};
  LanActionAnswer refused = run_lan_action(t1.state, "T2", "reconcile", body);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, (Json{{"error", "append_log_entries refused by the test"}, {"v", 1}}));
  flaky->failing.clear();
  LanActionAnswer accepted = run_lan_action(t1.state, "T2", "reconcile", body);
  ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
  EXPECT_EQ(accepted.body["results"][0]["branchSequence"], 1);
}

// Three tills whose nodes are driven by hand: no node thread, every message carried by the test,
// and no wait for a commit that the carried messages have not brought.
class ReconcileByHand : public LanCluster {
 protected:
  void SetUp() override {
    now_ = node_now_ms() + 100'000;
    for (const char* id : {"T1", "T2", "T3"}) {
      add_till_with_node(id, {"T1", "T2", "T3"});
      till(id).consensus().commit_window = std::chrono::milliseconds(0);
    }
  }
  // Runs `step` on the till's node and queues what it sends, as the node thread would send it.
  void act(const std::string& id, const std::function<void(pos::ConsensusNode&, LanOutbox&)>& step) {
    ConsensusRuntime& runtime = till(id).consensus();
    LanOutbox sent;
    {
      auto guard = runtime.node_lock.lock();
      ASSERT_TRUE(runtime.node.has_value());
      step(*runtime.node, sent);
    }
    queue_lan_messages(runtime, std::move(sent));
  }
  // Carries the queued messages, and the answers they bring, until none is left; what leaves or
  // reaches a till in `cut` is lost.
  void carry(const std::set<std::string>& cut = {}) {
    for (int round = 0; round < 200; ++round) {
      bool moved = false;
      for (const std::string from : {"T1", "T2", "T3"}) {
        for (auto& [to, message] : till(from).consensus().outbox.take_all()) {
          moved = true;
          if (cut.contains(from) || cut.contains(to)) continue;
          act(to, [&](pos::ConsensusNode& node, LanOutbox& sent) {
            node.handle_consensus_message(from, message, now_, sent);
          });
        }
      }
      if (!moved) return;
    }
  }
  LanActionAnswer reconcile(const std::string& leader, const std::string& spend_id, int64_t value) {
    return run_lan_action(till(leader).state, "T3", "reconcile",
                          Json{{"spends", Json::array({Json{{"leaseId", "L1"}, {"spendId", spend_id},
                                                            {"value", std::to_string(value)}}})}});
  }
  // The branch sequence a 200 answer tells for its one spend; none otherwise.
  static std::optional<int64_t> told(const LanActionAnswer& answer) {
    if (answer.status != 200 || !answer.body["results"][0]["branchSequence"].is_number_integer()) return std::nullopt;
    return answer.body["results"][0]["branchSequence"].get<int64_t>();
  }

  AllocState committed(const std::string& id) {
    ConsensusRuntime& runtime = till(id).consensus();
    auto guard = runtime.node_lock.lock();
    return runtime.node ? runtime.node->state() : AllocState{};
  }

  int64_t now_ = 0;
};

// T1 numbers spend s1 in a batch that never reaches another till. Asked again, it must not tell
// s1 that number: T2 leads next without the batch and gives the number to another spend, c2.
TEST_F(ReconcileByHand, AResubmittedSpendIsToldOnlyACommittedNumber) {
  act("T1", [&](pos::ConsensusNode& node, LanOutbox& sent) {
    node.tick(now_, sent);
    int64_t term = node.stored_current_term().value_or(0);
    for (const char* voter : {"T2", "T3"})
      node.handle_consensus_message(voter, VoteResponse{Envelope{1, term, node.roster_epoch(), voter}, true, std::nullopt},
                                    now_, sent);
    ASSERT_EQ(node.role(), NodeRole::leader);
    ASSERT_TRUE(node.propose("lease_grant",
                             Json{{"kind", "receipt_number"}, {"leaseId", "L1"}, {"rangeEnd", 50}, {"rangeStart", 1},
                                  {"scope", "receipt_number"}, {"terminalId", "T3"}, {"ttlMs", 86'400'000}},
                             now_, sent)
                    .ok());
  });
  carry();
  ASSERT_EQ(committed("T1").leases.size(), 1u);

  LanActionAnswer first = reconcile("T1", "s1", 1);
  EXPECT_EQ(first.status, 504) << first.body.dump();
  (void)till("T1").consensus().outbox.take_all();  // the batch never leaves T1
  LanActionAnswer again = reconcile("T1", "s1", 1);
  std::optional<int64_t> told_s1 = told(again);
  EXPECT_EQ(told_s1, std::nullopt) << again.body.dump();

  // T2 leads term 2 with T3's vote; T1 learns of it and drops its batch.
  now_ += 60'000;
  act("T2", [&](pos::ConsensusNode& node, LanOutbox& sent) { node.tick(now_, sent); });
  carry({"T1"});
  ASSERT_EQ(view_node(till("T2"))->role, NodeRole::leader);
  EXPECT_EQ(reconcile("T2", "c2", 2).status, 504);
  carry();
  LanActionAnswer c2 = reconcile("T2", "c2", 2);
  ASSERT_EQ(told(c2), 1) << c2.body.dump();
  EXPECT_EQ(committed("T1").sequence_assignments.count("s1"), 0u);

  EXPECT_EQ(reconcile("T2", "s1", 1).status, 504);
  carry();
  LanActionAnswer settled = reconcile("T2", "s1", 1);
  EXPECT_EQ(told(settled), 2) << settled.body.dump();
  EXPECT_NE(told_s1, told(c2));
}

}  // namespace
}  // namespace consensus_test
