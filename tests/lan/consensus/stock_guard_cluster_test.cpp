// Three tills of branch b1 selling the last units of "Widget": the leader's decrement over the
// LAN, the refusal of what another till took, and the tills' own stock shares.
#include <gtest/gtest.h>

#include "core/api_runtime/orders/order_creation.h"
#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/lan_leader_actions.h"
#include "core/lan/leases/sale_lan_answers.h"
#include "core/lan/leases/stock_lease.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/terminal_context.h"
#include "core/sync/sync_runtime.h"
#include "desktop/till_routes.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

// The tests never name a till by id beyond this list, because the election decides which one
// leads. With three members, two still make a majority.
const std::vector<std::string> kTills{"T1", "T2", "T3"};

// Fixture for the sale path across tills: start_branch() must run first, since the leader, the
// followers and the location id are filled in there and the other helpers read them.
class StockGuard : public LanCluster {
 protected:
  // The three tills with "Widget" at 3 on each, selling through the till's own sale answers; the
  // stock-lease step runs only where a test calls it.
  void start_branch() {
    // Hooks, settings and rows are put in place on the tills before a listener or node starts, so
    // no message can reach a till that is half set up.
    for (const std::string& id : kTills) {
      // Heartbeats come every 100 ms against an election timeout of 1500 ms, so about fifteen can
      // go missing before a follower calls a new election. That keeps the leader the same while a
      // test runs.
      ClusterTill& t = add_till(id, kTills, {{"lan.electionTimeoutMs", "1500"}, {"lan.heartbeatMs", "100"}});
      auto sync = std::make_shared<SyncRuntime>();
      sync->steps.build_cloud_context = [](const ApiState& state) { return build_cloud_context(state); };
      // The sync services carry the stock-lease step that the second test calls by hand through
      // request_stock_lease.
      sync->lan = lan_sync_services({}, till_lan_consensus_hooks());
      t.state.sync = sync;
      // These answers link create_order to the branch: with them in place a sale is settled with
      // the leader or the till's own share, not from the local level alone.
      t.state.sale.lan = std::make_shared<const SaleLanAnswers>(lan_sale_answers());
      // The stub drops the work it is given and reports success, so no background thread touches
      // the log or the store while a test counts entries.
      t.state.sale.start_after_sale_thread = [](std::function<void()>) { return Status{}; };
      // A stock of 3 lies well under this threshold of 10.
      set_setting(t, "lan.constrainedThreshold", "10");
      // The tests open no session, so the sale must not ask for one.
      set_setting(t, "session.requireOpenSession", "false");
      // location_ is overwritten on each pass and ends with the last till's id. key() is compared
      // with what other tills send, so the tests rely on the tills sharing one default location
      // id.
      Result<std::string> location = default_location_id(t.state);
      ASSERT_TRUE(location.ok());
      location_ = *location;
      // OR IGNORE tolerates a store or location row that is already there. The register, product
      // and level below are plain inserts, so a duplicate would fail the assertion in sql().
      // Parents come before the rows that point to them.
      sql(t, "INSERT OR IGNORE INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('store-t1', 't1', "
             "'S', 0, 0)");
      sql(t, "INSERT OR IGNORE INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES (?1, "
             "'t1', 'store-t1', 'L', 0, 0)");
      sql(t, "INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES ('reg-1', 't1', "
             "?1, 'R', 0, 0)");
      sql(t, "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) VALUES "
             "('widget-1', 't1', ?1, 'Widget', 50, 0, 0)");
      // The tills start with their own copy of the same 3 units. Without the leader, each could
      // sell all three.
      sql(t, "INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, updated_at) VALUES "
             "('lvl-1', 't1', ?1, 'widget-1', 3, 0)");
    }
    // The listeners come up before the first node starts, so the first election messages find
    // somebody to answer them.
    for (const std::string& id : kTills) {
      LanRouteHooks hooks;
      // Election and log traffic uses the first hook. The second serves what a follower asks of
      // the leader, such as a decrement or a share.
      hooks.consensus_hook = dispatch_consensus_message;
      hooks.action_hook = handle_lan_action;
      start_listener(till(id), hooks);
    }
    seed_registries();
    for (const std::string& id : kTills) start_node(till(id));
    // Waits up to 20 s for the tills to agree, and settled() fills leader_ on the way. Nothing
    // below may run earlier, since the followers are worked out from that id.
    ASSERT_TRUE(eventually([&] { return settled(kTills, &leader_); }, 20s));
    for (const std::string& id : kTills)
      if (id != leader_) followers_.push_back(id);
  }
  // Binds the location only where the statement has a ?1, because SQLite has no slot for a value
  // the statement does not mention.
  void sql(ClusterTill& t, const std::string& statement) {
    const bool located = statement.find("?1") != std::string::npos;
    Result<int64_t> ran = execute_sql(t.scope, statement, located ? WriteParams{location_} : WriteParams{});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  // Calls the order route directly, without HTTP. The payment must match the lines, so it is
  // worked out from the quantity: 2 units give 2 * 55 = 110 in both places.
  ApiResponse sell(ClusterTill& t, int quantity) {
    Json body = {{"items", Json::array({{{"productId", "widget-1"}, {"quantity", quantity}, {"unitPrice", 55},
                                         {"lineTotal", 55 * quantity}}})},
                 {"payments", Json::array({{{"method", 1}, {"amount", 55 * quantity}}})}};
    return create_order(t.state, ApiRequest{"POST", "/api/orders", {{"registerId", "reg-1"}}, body.dump()},
                        RouteArgs{});
  }
  // Gives -1 when the query fails or has no column n, so a broken query cannot pass for a real
  // count of zero.
  int64_t count(ClusterTill& t, const std::string& query) {
    Result<std::vector<Json>> rows = query_rows_json(t.scope, query, {});
    return rows.ok() && !rows->empty() ? rows->front().value("n", int64_t{-1}) : -1;
  }
  // The leader's committed state and its log's kinds.
  AllocState leader_state() {
    // The state is copied inside the callback, so the caller keeps a snapshot that later log
    // entries do not change.
    AllocState state;
    on_node(till(leader_), [&](ConsensusNode& node, int64_t, LanOutbox&) { state = node.state(); });
    return state;
  }
  std::vector<std::string> log_kinds() {
    // Sorted by seq, so back() is the newest entry and an index taken earlier still points at the
    // same place after more are appended.
    Result<std::vector<Json>> rows = query_rows_json(till(leader_).scope, "SELECT kind FROM lan_alloc_log ORDER BY seq", {});
    std::vector<std::string> kinds;
    if (rows.ok())
      for (const Json& row : *rows) kinds.push_back(row.value("kind", ""));
    return kinds;
  }
  // Must match the "product:location" form the replicated stock map uses for its keys.
  std::string key() const { return "widget-1:" + location_; }

  std::string location_;
  std::string leader_;
  std::vector<std::string> followers_;
};

// Both sellers are followers, so their decrements have to cross the LAN. Of 3 units the first sale
// takes 2, a second sale of 2 is refused, and the last request fails for want of a leader although
// one unit is left.
TEST_F(StockGuard, TheLeaderTakesEachSaleOffTheBranchAndRefusesWhatIsGone) {
  start_branch();
  ClusterTill& a = till(followers_[0]);
  ClusterTill& b = till(followers_[1]);

  ApiResponse first = sell(a, 2);
  ASSERT_EQ(first.status, 201u) << first.body;
  // The branch level has no entry until the first decrement seeds it, so waiting for the key is
  // waiting for that decrement to be applied: 3 - 2 = 1.
  ASSERT_TRUE(eventually([&] { return leader_state().stock.count(key()) == 1; }, 5s));
  EXPECT_EQ(leader_state().stock.at(key()), 1);
  EXPECT_EQ(log_kinds().back(), "stock_decrement");

  // Counted in the refused till's own store, before the attempt, to show that the refusal comes
  // before anything is written.
  const int64_t orders = count(b, "SELECT COUNT(*) AS n FROM orders");
  ApiResponse second = sell(b, 2);
  EXPECT_EQ(second.status, 409u);
  Json refused = Json::parse(second.body);
  // The whole body is compared, so an added or missing member fails too. The 1 available is the
  // branch level left by the first sale, while this till's own row was seeded at 3.
  EXPECT_EQ(refused, (Json{{"available", 1},
                           {"error", "insufficient_stock"},
                           {"message", "Only 1 of Widget left at this branch — another till has taken the rest. "
                                       "Reduce the quantity to 1 to continue."},
                           {"productId", "widget-1"},
                           {"requested", 2},
                           {"runtime", "desktop-native"}}));
  EXPECT_EQ(count(b, "SELECT COUNT(*) AS n FROM orders"), orders) << "no order written";

  // The leader cannot be reached while the follower still counts its quorum.
  stop_listener(till(leader_));
  // Checked before the sale: with the quorum still counted, the 503 below comes from the failed
  // call to the leader and not from a till that thinks itself alone.
  ASSERT_TRUE(lan_has_live_quorum(a.state));
  ApiResponse third = sell(a, 1);
  // One unit is left, so this is no stock refusal. 503 tells the till to try again, where 409
  // would tell it to sell less.
  EXPECT_EQ(third.status, 503u) << third.body;
  Json unavailable = Json::parse(third.body);
  EXPECT_EQ(unavailable["error"], "stock_guard_unavailable");
  EXPECT_EQ(unavailable["message"],
            "Widget could not be confirmed with the other tills just now. Try again in a moment.");
}

// Follows one share through its life: granted, spent without the leader, and given back just
// before the next grant to the same till.
TEST_F(StockGuard, ATillsShareServesItsOwnSalesAndReturnsBeforeItsNextGrant) {
  start_branch();
  ClusterTill& holder = till(followers_[0]);
  ClusterTill& other = till(followers_[1]);

  // The background round's step as the start-up hands it in.
  holder.state.sync->lan->request_stock_lease(holder.state);
  // Read without waiting, so the grant must already be in the leader's state when the request
  // returns.
  AllocState granted = leader_state();
  ASSERT_EQ(granted.stock.count(key()), 1u) << "the grant seeds the branch level";
  // A share sets units aside but does not lower the branch level: the level stays 3 with all 3 of
  // them leased.
  EXPECT_EQ(granted.stock.at(key()), 3);
  ASSERT_EQ(granted.leases.size(), 1u);
  EXPECT_EQ(granted.leases[0].terminal_id, holder.id);
  // The holder is the only till with a share, so it gets everything that is free: 3 / 1 = 3.
  EXPECT_EQ(granted.leases[0].quantity, 3);
  const size_t entries = log_kinds().size();

  ApiResponse own = sell(holder, 2);
  ASSERT_EQ(own.status, 201u) << own.body;
  // The sale is noted in the holder's own store instead of the shared log, with the quantity kept
  // as text.
  EXPECT_EQ(count(holder, "SELECT COUNT(*) AS n FROM lan_lease_spends WHERE value = '2'"), 1);
  EXPECT_EQ(log_kinds().size(), entries) << "no new log entry";
  // One unit is unsold, but the leader counts 3 in stock and 3 leased, which leaves nothing for
  // another till.
  ApiResponse refused = sell(other, 1);
  EXPECT_EQ(refused.status, 409u) << "the last unit is the holder's share: " << refused.body;

  // Its last unit sold and not yet reconciled, the holder asks nothing.
  ASSERT_EQ(sell(holder, 1).status, 201u);
  // A new gate carries nothing over from the first request, so the quiet log below is owed to the
  // unreconciled spends.
  StockLeaseGate later;
  request_stock_lease(holder.state, till_lan_consensus_hooks(), later);
  EXPECT_EQ(log_kinds().size(), entries);

  // A second grant to the holder returns its first share, then plans on the others' shares only.
  LanActionAnswer again = run_lan_action(till(leader_).state, holder.id, "stock_lease",
                                         Json{{"availableHint", 3}, {"locationId", location_}, {"productId", "widget-1"}});
  ASSERT_EQ(again.status, 200) << again.body.dump();
  // This request went straight to the leader, past the holder's own check, so the log does move
  // this time.
  std::vector<std::string> kinds = log_kinds();
  ASSERT_EQ(kinds.size(), entries + 2);
  // The order matters. Were the grant planned first, the holder's own 3 would still count as
  // leased and 3 - 3 = 0 would be left to share out.
  EXPECT_EQ(kinds[entries], "lease_return");
  EXPECT_EQ(kinds[entries + 1], "lease_grant");
  AllocState state = leader_state();
  // A returned lease keeps its place in the list with a new status, which is why there are two.
  ASSERT_EQ(state.leases.size(), 2u);
  EXPECT_EQ(state.leases[0].status, "returned");
  EXPECT_EQ(state.leases[1].status, "active");
  // The level still reads 3, because sales from a share add no log entry, and no other till holds
  // any of it.
  EXPECT_EQ(state.leases[1].quantity, 3);
  // A till without a share is still refused while the holder's share holds the stock.
  EXPECT_EQ(sell(other, 1).status, 409u);
}

}  // namespace
}  // namespace consensus_test
