/*
 * Tests the stock guard that runs before a sale: it picks the lines whose product is scarce, then
 * covers them from this till's stock leases, asks the branch leader, or applies the policy for
 * exhausted stock. An empty optional from lan_guard_sale_stock lets the sale through, and a
 * StockGuardFailure refuses it. By default there is no live quorum; with_leader swaps in hooks
 * that supply one, record the requests in asked_ and reply with answer_. Tests then read the spend
 * and oversell tables to see what the sale left behind.
 */
#include "core/lan/leases/sale_stock_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/time_ids.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/sync/sync_runtime.h"
#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

class StockGuard : public testing_support::SaleEffectsFixture {
 protected:
  // Turns the cluster on and stocks both products at 3, under the default threshold of 10, so that
  // sales of either one are guarded.
  void SetUp() override {
    SaleEffectsFixture::SetUp();
    set_setting("lan.enabled", "true");
    add_product("Widget", "10");
    add_level("Widget", "3");
    add_product("Gadget", "10");
    add_level("Gadget", "3");
  }
  // A live stock lease of the product's scope holding `quantity`.
  void lease(const std::string& product_id, double quantity) {
    // The scope joins product and location, and the guard finds the lease by it. The lease id
    // comes from the product alone, so a test can store one lease per product until it deletes the
    // rows.
    run("INSERT INTO lan_leases (lease_id, kind, scope, quantity, issued_at_mono, ttl_ms, status) VALUES (?1, "
        "'stock', ?2, ?3, ?4, 86400000, 'active')",
        {"L-" + product_id, product_id + ":local-store-main", std::to_string(quantity),
         std::to_string(monotonic_now_ms())});
  }
  Json table(const std::string& sql) {
    Result<std::vector<Json>> found = query_rows_json(state_.data_dir, sql, {});
    EXPECT_TRUE(found.ok());
    // A failed query yields null, which differs from the empty array the tests expect for no rows.
    return found.ok() ? Json(*found) : Json();
  }
  Json spends() { return table("SELECT spend_id, lease_id, value FROM lan_lease_spends ORDER BY spend_id"); }
  Json flags() {
    return table("SELECT order_id, product_id, product_name, quantity, allotment_remaining, shortfall, lease_id, "
                 "reason FROM lan_flagged_oversell ORDER BY product_id");
  }
  // The quantity is passed as Json so that a case can supply text as well as a number.
  static Json line(const std::string& product_id, const Json& quantity) {
    return Json{{"productId", product_id}, {"quantity", quantity}};
  }
  // A live quorum whose leader T9 answers `answer_` to this till, T-self.
  void with_leader() {
    // The hooks capture this and read answer_ at the time of the call, so a test may change the
    // reply between sales without installing them again.
    LanConsensusHooks hooks;
    hooks.lan_has_live_quorum = [](const ApiState&) { return true; };
    hooks.branch_leader = [](const ApiState&) -> BranchLeaderView { return BranchLeader{"T9", 1, 1}; };
    hooks.call_leader = [this](const ApiState&, const std::string&, const std::string&, const std::string& action,
                               const Json& body) -> LeaderCallOutcome {
      EXPECT_EQ(action, "stock_decrement");
      asked_.push_back(body);
      return answer_;
    };
    // Replaces the sync runtime in state_, so from here on the guard sees a quorum.
    auto sync = std::make_shared<SyncRuntime>();
    sync->lan = lan_sync_services({}, hooks);
    state_.sync = sync;
    // The till's terminal id the request carries.
    Json draft{{"posApiUrl", "http://127.0.0.1:9/api"}, {"terminalId", "T1"}};
    ASSERT_TRUE(write_document(state_.data_dir, "onboarding", Json{{"state", "LocalDraft"}, {"draft", draft}}).ok());
  }

  // The default reply is a 200 with nothing listed as committed, which is enough for the sale to
  // pass.
  LeaderCallOutcome answer_ = LanActionAnswer{200, Json{{"committed", Json::array()}, {"v", 1}}};
  std::vector<Json> asked_;
};

// Each row stores one product p and offers one line. The default threshold of 10 is inclusive: a
// level of 10 is guarded, 10.5 is not. A threshold of zero or less switches the level rule off,
// but a product marked track_constrained is guarded anyway, even with inventory tracking off. A
// missing level row counts as scarce.
TEST_F(StockGuard, PicksTheConstrainedLinesOnePerProduct) {
  struct Case {
    const char* name;
    std::string level;  // empty: no inventory_levels row
    std::string product_sql;
    std::string threshold;  // empty: unset
    Json line;
    std::optional<double> picked;
  };
  const std::vector<Case> cases = {
      {"at the threshold", "10", "", "", line("p", 1), 1},
      {"above it", "10.5", "", "", line("p", 1), std::nullopt},
      {"threshold 0", "1", "", "0", line("p", 1), std::nullopt},
      {"threshold -3", "1", "", "-3", line("p", 1), std::nullopt},
      {"marked, threshold 0", "50", "track_constrained = 1", "0", line("p", 1), 1},
      {"marked, untracked", "50", "track_constrained = 1, track_inventory = 0", "", line("p", 1), 1},
      {"untracked", "1", "track_inventory = 0", "", line("p", 1), std::nullopt},
      {"no level row", "", "", "", line("p", 1), 1},
      {"product_id", "1", "", "", Json{{"product_id", "p"}, {"quantity", 2}}, 2},
      {"text quantity", "1", "", "", line("p", "2"), 2},
      {"quantity 0", "1", "", "", line("p", 0), std::nullopt},
      {"quantity -1", "1", "", "", line("p", -1), std::nullopt},
      {"no quantity", "1", "", "", Json{{"productId", "p"}}, std::nullopt},
      {"unknown product", "1", "", "", line("nope", 1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share the product id p and the threshold key, so both are cleared first; otherwise
    // one case's level or setting would decide the next.
    run("DELETE FROM inventory_levels WHERE product_id = 'p'");
    run("DELETE FROM products WHERE id = 'p'");
    run("DELETE FROM tenant_settings WHERE key = 'lan.constrainedThreshold'");
    add_product("p", "5");
    if (!c.level.empty()) add_level("p", c.level);
    if (!c.product_sql.empty()) run("UPDATE products SET " + c.product_sql + " WHERE id = 'p'");
    if (!c.threshold.empty()) set_setting("lan.constrainedThreshold", c.threshold);
    std::vector<StockGuardLine> picked = constrained_sale_lines(state_, {c.line}, "o1");
    if (!c.picked) {
      EXPECT_TRUE(picked.empty());
      continue;
    }
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].quantity, *c.picked);
    // The change id is the order id and the product id, which gives a retry of the same order the
    // same id.
    EXPECT_EQ(picked[0].change_id, "o1:p");
    EXPECT_EQ(picked[0].location_id, "local-store-main");
  }

  // Two lines of one product are one guard line, in the first one's place.
  std::vector<StockGuardLine> joined =
      constrained_sale_lines(state_, {line("Widget", 2), line("Gadget", 5), line("Widget", 1)}, "o2");
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].product_id, "Widget");
  EXPECT_EQ(joined[0].quantity, 3);
  EXPECT_EQ(joined[0].product_name, "Widget");
  EXPECT_EQ(joined[0].stock_level, 3);
}

// The policy decides what happens when the lease falls short. Under "block" a line of 3 on a lease
// of 2 is refused and nothing is written. With the policy unset the sale passes, the full 3 are
// recorded as spent and the shortfall of 1 is flagged. Without a lease there is nothing to spend
// from, so just a flag with an empty lease id is stored.
TEST_F(StockGuard, WithoutAQuorumSellsFromTheLeaseAndBlocksOrFlagsTheRest) {
  struct Case {
    const char* name;
    bool block;
    std::optional<double> widget_lease;
    std::vector<Json> lines;
    std::optional<std::pair<double, double>> refused;  // available, requested
    Json spends;
    Json flags;
  };
  const std::vector<Case> cases = {
      {"block, line of 3 on a lease of 2", true, 2, {line("Widget", 3)}, std::pair{2.0, 3.0}, Json::array(),
       Json::array()},
      {"unset, line of 3 on a lease of 2", false, 2, {line("Widget", 3)}, std::nullopt,
       Json::parse(R"([{"leaseId":"L-Widget","spendId":"o1:Widget","value":"3"}])"),
       Json::parse(R"([{"allotmentRemaining":2.0,"leaseId":"L-Widget","orderId":"o1","productId":"Widget",
                       "productName":"Widget","quantity":3.0,"reason":"stock_allotment_exhausted","shortfall":1.0}])")},
      {"unset, no lease, line of 2", false, std::nullopt, {line("Widget", 2)}, std::nullopt, Json::array(),
       Json::parse(R"([{"allotmentRemaining":0.0,"leaseId":"","orderId":"o1","productId":"Widget",
                       "productName":"Widget","quantity":2.0,"reason":"stock_allotment_exhausted","shortfall":2.0}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse order o1, so spends and flags from the previous case would carry the same
    // ids and must go first.
    run("DELETE FROM lan_leases");
    run("DELETE FROM lan_lease_spends");
    run("DELETE FROM lan_flagged_oversell");
    run("DELETE FROM tenant_settings WHERE key = 'lan.policy.stockExhausted'");
    if (c.block) set_setting("lan.policy.stockExhausted", "block");
    if (c.widget_lease) lease("Widget", *c.widget_lease);
    std::optional<StockGuardFailure> refusal = lan_guard_sale_stock(state_, c.lines, "o1");
    // Stops the test on a mismatch, because the block below reads c.refused whenever there is a
    // refusal.
    ASSERT_EQ(refusal.has_value(), c.refused.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->code, "ERR_INSUFFICIENT");
      EXPECT_EQ(refusal->product_id, "Widget");
      EXPECT_EQ(refusal->product_name, "Widget");
      EXPECT_EQ(refusal->available, c.refused->first);
      EXPECT_EQ(refusal->requested, c.refused->second);
    }
    EXPECT_EQ(spends(), c.spends);
    EXPECT_EQ(flags(), c.flags);
  }
}

// The spend id is the order plus the product, so two separate spends for these lines would share
// one id. Joined, they take 2 + 1 = 3, the whole lease, and the next order finds 0 available.
TEST_F(StockGuard, ASaleOfOneProductOverTwoLinesSpendsItOnce) {
  set_setting("lan.policy.stockExhausted", "block");
  lease("Widget", 3);
  EXPECT_FALSE(lan_guard_sale_stock(state_, {line("Widget", 2), line("Widget", 1)}, "o1"));
  EXPECT_EQ(spends(), Json::parse(R"([{"leaseId":"L-Widget","spendId":"o1:Widget","value":"3"}])"));
  std::optional<StockGuardFailure> next = lan_guard_sale_stock(state_, {line("Widget", 1)}, "o2");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->available, 0);
}

// Widget comes first and fits, 1 out of 2, before Gadget asks for 5 out of 1. The spends of one
// sale must stand or fall together, or the refused order would keep a unit of Widget.
TEST_F(StockGuard, ARefusedSaleLeavesNoSpendOfItsEarlierLines) {
  set_setting("lan.policy.stockExhausted", "block");
  lease("Widget", 2);
  lease("Gadget", 1);
  std::optional<StockGuardFailure> refusal = lan_guard_sale_stock(state_, {line("Widget", 1), line("Gadget", 5)}, "o1");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->product_id, "Gadget");
  EXPECT_EQ(refusal->available, 1);
  EXPECT_EQ(spends(), Json::array());
}

// Either sale fits alone, but 2 + 2 exceeds the lease of 3. Checking what is left and recording
// the spend must therefore act as one step across threads.
TEST_F(StockGuard, TwoSalesAtOnceCannotBothTakeALeasesLastUnits) {
  set_setting("lan.policy.stockExhausted", "block");
  lease("Widget", 3);
  std::atomic<int> passed{0};
  std::vector<std::thread> sales;
  for (const char* order : {"o1", "o2"}) {
    // The order is captured by value because the loop variable changes while the thread may still
    // be starting. What is captured by reference outlives the threads, since they are joined
    // before the test ends.
    sales.emplace_back([&, order] {
      if (!lan_guard_sale_stock(state_, {line("Widget", 2)}, order)) ++passed;
    });
  }
  for (std::thread& sale : sales) sale.join();
  EXPECT_EQ(passed.load(), 1);
  EXPECT_EQ(spends().size(), 1u);
}

TEST_F(StockGuard, WithAQuorumTheLeaderDecidesUnlessTheTillsOwnShareCoversTheSale) {
  with_leader();
  // With no lease held, both lines go to the leader in one request. Here availableHint carries the
  // local stock level of 3, not a lease balance.
  EXPECT_FALSE(lan_guard_sale_stock(state_, {line("Widget", 2), line("Gadget", 1)}, "o1"));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Json::parse(R"({"from":"T1","lines":[
      {"availableHint":3,"changeId":"o1:Widget","locationId":"local-store-main","productId":"Widget","qty":2},
      {"availableHint":3,"changeId":"o1:Gadget","locationId":"local-store-main","productId":"Gadget","qty":1}],
      "rosterEpoch":1,"term":1,"v":1})"));
  EXPECT_EQ(asked_[0]["lines"].size(), 2u);
  EXPECT_EQ(asked_[0]["lines"][0]["changeId"], "o1:Widget");
  EXPECT_EQ(spends(), Json::array()) << "the leader path spends nothing";

  // This till's own shares cover the next sale: spent from them, the leader not asked.
  lease("Widget", 2);
  lease("Gadget", 1);
  // The shares match the sale exactly, 2 and 1, and an exact match counts as covered.
  EXPECT_FALSE(lan_guard_sale_stock(state_, {line("Widget", 2), line("Gadget", 1)}, "o2"));
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(spends().size(), 2u);
  EXPECT_EQ(flags(), Json::array());
  // Not all covered: the leader decides the whole sale.
  EXPECT_FALSE(lan_guard_sale_stock(state_, {line("Widget", 1)}, "o3"));
  EXPECT_EQ(asked_.size(), 2u);
}

// A refusal that names its product and amounts is passed on as it is. Gaps are filled from the
// sale's first line: Widget, requested 2, available 0. An answer without error text becomes
// ERR_STOCK_GUARD. Failed calls get codes by kind, with a timeout and a failed connection sharing
// ERR_LEADER_UNREACHABLE.
TEST_F(StockGuard, ReadsTheLeadersRefusalsAndItsOwnFailures) {
  with_leader();
  const std::vector<Json> sale = {line("Widget", 2), line("Gadget", 3)};
  struct Case {
    const char* name;
    LeaderCallOutcome answer;
    StockGuardFailure expected;
  };
  const std::vector<Case> cases = {
      {"409 naming Gadget", LanActionAnswer{409, Json::parse(R"({"available":1,"error":"ERR_INSUFFICIENT",
                                                                "productId":"Gadget","requested":3,"v":1})")},
       {"ERR_INSUFFICIENT", "Gadget", "Gadget", 1, 3}},
      {"no productId or requested", LanActionAnswer{503, Json{{"error", "ERR_INVALID_QTY"}}},
       {"ERR_INVALID_QTY", "Widget", "Widget", 0, 2}},
      {"no error text", LanActionAnswer{500, Json("oops")}, {"ERR_STOCK_GUARD", "Widget", "Widget", 0, 2}},
      {"timed out", LeaderCallFailure{LeaderCallFailure::Kind::timed_out, {}},
       {"ERR_LEADER_UNREACHABLE", "Widget", "Widget", 0, 2}},
      {"failed", LeaderCallFailure{LeaderCallFailure::Kind::failed, "refused"},
       {"ERR_LEADER_UNREACHABLE", "Widget", "Widget", 0, 2}},
      {"no address", LeaderCallFailure{LeaderCallFailure::Kind::no_address, {}},
       {"ERR_NO_LEADER_ADDRESS", "Widget", "Widget", 0, 2}},
      {"no certificate", LeaderCallFailure{LeaderCallFailure::Kind::no_tls, "not enrolled"},
       {"ERR_NOT_READY", "Widget", "Widget", 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_ = c.answer;
    std::optional<StockGuardFailure> refusal = lan_guard_sale_stock(state_, sale, "o1");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, c.expected.code);
    EXPECT_EQ(refusal->product_id, c.expected.product_id);
    EXPECT_EQ(refusal->product_name, c.expected.product_name);
    EXPECT_EQ(refusal->available, c.expected.available);
    EXPECT_EQ(refusal->requested, c.expected.requested);
  }
  // No policy is set here, so without a quorum these lines would pass and be flagged. With a
  // quorum in place the guard must not fall back to that path.
  EXPECT_EQ(spends(), Json::array()) << "an unreachable leader fails the sale whatever the policy";
  EXPECT_EQ(flags(), Json::array());
}

TEST_F(StockGuard, PassesOutsideTheClusterAndWithoutLines) {
  const std::vector<Json> lines = {line("Widget", 5)};
  // Under "block" and with no lease, 5 Widgets are refused whenever the guard runs, so each pass
  // in the loop comes from the lan.enabled value alone.
  set_setting("lan.policy.stockExhausted", "block");
  for (const char* setting : {"false", "TRUE", " true"}) {
    SCOPED_TRACE(setting);
    run("UPDATE tenant_settings SET value = ?1 WHERE key = 'lan.enabled'", {setting});
    EXPECT_FALSE(lan_guard_sale_stock(state_, lines, "order-1"));
  }
  run("UPDATE tenant_settings SET value = 'true' WHERE key = 'lan.enabled'");
  EXPECT_FALSE(lan_guard_sale_stock(state_, {}, "order-1"));
  // The same lines as in the loop, now refused, which shows that they were worth guarding all
  // along.
  EXPECT_TRUE(lan_guard_sale_stock(state_, lines, "order-1")) << "and refuses once the cluster is on";
}

}  // namespace
}  // namespace pos
