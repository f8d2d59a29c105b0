/*
 * Runs request_stock_lease for till T1 against scripted hooks and the till's database, and checks
 * which products it asks the leader for, what it logs and what it stores. A test seeds products,
 * levels and leases through SQL helpers, runs a request round, then reads the bodies collected in
 * asked_, the log lines or the lan_leases rows. The hooks read answer_ and clock_ms_ when called,
 * so a test can change either between rounds. Pacing state lives in the StockLeaseGate: rounds
 * sharing one gate are spaced by the clock, while run_once starts afresh.
 */
#include "core/lan/leases/stock_lease.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/time_ids.h"
#include "core/onboarding/terminal_context.h"
#include "tests/lan/pki/lan_pki_fixture.h"

namespace pos {
namespace {

using testing_support::LanPkiTill;

// T1 with a live quorum whose leader T9 answers `answer_` to every stock lease request; the
// pacing clock reads `clock_ms_`.
class StockLeases : public LanPkiTill {
 protected:
  // The base set-up must come first, since it provides the state_ from which the default location
  // is read. The store and the location rows are then added for that id, and the hooks last.
  void SetUp() override {
    LanPkiTill::SetUp();
    Result<std::string> location = default_location_id(state_);
    ASSERT_TRUE(location.ok());
    location_ = *location;
    // OR IGNORE keeps the set-up working where the row already exists.
    run("INSERT OR IGNORE INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('store-t1', 't1', 'S', 0, "
        "0)");
    run("INSERT OR IGNORE INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES ('" +
        location_ + "', 't1', 'store-t1', 'L', 0, 0)");
    hooks_.lan_has_live_quorum = [](const ApiState&) { return true; };
    // The leader's term 4 and roster epoch 2 reappear in the request body that the first test
    // compares.
    hooks_.branch_leader = [](const ApiState&) -> BranchLeaderView { return BranchLeader{"T9", 4, 2}; };
    hooks_.call_leader = [this](const ApiState&, const std::string& own, const std::string& leader,
                                const std::string& action, const Json& body) -> LeaderCallOutcome {
      // Checked inside the hook, so each request made through it is tested for sender, leader and
      // action.
      EXPECT_EQ(own, "T1");
      EXPECT_EQ(leader, "T9");
      EXPECT_EQ(action, "stock_lease");
      asked_.push_back(body);
      return answer_;
    };
    hooks_.stock_lease_clock = [this] { return clock_ms_; };
  }
  // Inserts a product of the default location. `level` is pasted into the SQL as a number, and an
  // empty one leaves the product without an inventory row; `extra` is a SET list applied
  // afterwards.
  void product(const std::string& id, const std::string& level, const std::string& extra = "") {
    run("INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) VALUES ('" + id +
        "', 't1', '" + location_ + "', '" + id + "', 5, 0, 0)");
    if (!extra.empty()) run("UPDATE products SET " + extra + " WHERE id = '" + id + "'");
    if (level.empty()) return;
    run("INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, updated_at) VALUES ('" +
        id + "', 't1', '" + location_ + "', '" + id + "', " + level + ", 0)");
  }
  // A live stock lease of `id`'s scope with `spent` spent under spend `id`-s.
  void lease(const std::string& product_id, double quantity, double spent, bool synced = true) {
    const std::string lease_id = "L-" + product_id;
    // The issue time comes from the real monotonic clock, not from clock_ms_, and the 24-hour ttl
    // keeps the lease live for the length of a test.
    run("INSERT INTO lan_leases (lease_id, kind, scope, quantity, issued_at_mono, ttl_ms, status) VALUES ('" +
        lease_id + "', 'stock', '" + product_id + ":" + location_ + "', " + std::to_string(quantity) + ", " +
        std::to_string(monotonic_now_ms()) + ", 86400000, 'active')");
    // With nothing spent no row is written. Otherwise the spend id is the lease id plus "-s",
    // which the quarantine row in a later test has to match.
    if (spent > 0) {
      run("INSERT INTO lan_lease_spends (spend_id, lease_id, value, spent_at, synced) VALUES ('" + lease_id +
          "-s', '" + lease_id + "', '" + std::to_string(spent) + "', 0, " + (synced ? "1" : "0") + ")");
    }
  }
  std::vector<std::string> asked_products() const {
    std::vector<std::string> ids;
    for (const Json& body : asked_) ids.push_back(body.value("productId", ""));
    return ids;
  }
  // One run on a gate of its own.
  void run_once() {
    // A new gate remembers no earlier round, so the request is not held back although clock_ms_
    // has not moved.
    StockLeaseGate gate;
    request_stock_lease(state_, hooks_, gate);
  }

  std::string location_;
  LanConsensusHooks hooks_;
  // By default the leader has no stock to give, so a test that does not set its own answer stores
  // no lease.
  LanActionAnswer answer_{409, Json{{"error", "ERR_NO_STOCK_TO_ALLOT"}, {"v", 1}}};
  std::vector<Json> asked_;
  int64_t clock_ms_ = 1'000'000;
};

TEST_F(StockLeases, AsksForTheConstrainedProductsOfTheDefaultLocation) {
  // 10 in stock is low enough to be asked for and 11 is not, unless track_constrained marks the
  // product. That mark does not help a product whose inventory is untracked, and inactive products
  // or those without a level are passed over.
  product("at10", "10");
  product("at11", "11");
  product("marked11", "11", "track_constrained = 1");
  product("untracked", "1", "track_inventory = 0, track_constrained = 1");
  product("inactive", "1", "is_active = 0");
  product("nolevel", "");
  run_once();
  std::vector<std::string> asked = asked_products();
  // Sorted because the order of the requests is not part of what is tested.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"at10", "marked11"}));
  for (const Json& body : asked_) {
    if (body["productId"] != "at10") continue;
    EXPECT_EQ(body, (Json{{"availableHint", 10}, {"from", "T1"}, {"locationId", location_}, {"productId", "at10"},
                          {"rosterEpoch", 2}, {"term", 4}, {"v", 1}}));
  }
  EXPECT_TRUE(lan_lines().empty()) << "a 409 is no news";
}

TEST_F(StockLeases, RunsAtMostOncePerSixtySecondsOfTheInjectedClock) {
  product("p1", "3");
  StockLeaseGate gate;
  request_stock_lease(state_, hooks_, gate);
  ASSERT_EQ(asked_.size(), 1u);
  clock_ms_ += 59'000;
  request_stock_lease(state_, hooks_, gate);
  EXPECT_EQ(asked_.size(), 1u) << "59 s after the last run";
  clock_ms_ += 1'000;
  // The clock now stands exactly 60 s after the first round, so the limit itself already lets a
  // new one through.
  request_stock_lease(state_, hooks_, gate);
  EXPECT_EQ(asked_.size(), 2u) << "60 s after it";

  hooks_.lan_has_live_quorum = [](const ApiState&) { return false; };
  // Moved a full interval on, so that the absent quorum is the sole reason for no third request.
  clock_ms_ += 60'000;
  request_stock_lease(state_, hooks_, gate);
  EXPECT_EQ(asked_.size(), 2u) << "no quorum, no request";
}

TEST_F(StockLeases, AsksOnlyWhereNoLiveShareHasStockLeftAndItsSalesAreReconciled) {
  // "half" has 2 - 1.5 = 0.5 left, so it needs no new share. "spent" is used up and its sale is
  // synced, so it is asked for. "unsynced" is used up too, but its sale still waits to be
  // reconciled and holds the request back.
  product("half", "3");
  lease("half", 2, 1.5);
  product("spent", "3");
  lease("spent", 2, 2);
  product("unsynced", "3");
  lease("unsynced", 2, 2, false);
  product("quarantined", "3");
  lease("quarantined", 2, 2, false);
  // Quarantining the unsynced spend settles it for this purpose: the product is asked for although
  // synced is still 0.
  run("INSERT INTO lan_spend_quarantine (spend_id, change_id, lease_id, value, reason, created_at) VALUES "
      "('L-quarantined-s', 'c', 'L-quarantined', '2', 'rejected', 0)");
  run_once();
  std::vector<std::string> asked = asked_products();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"quarantined", "spent"}));
}

TEST_F(StockLeases, LogsASkippedProductButNotARefusalOfStock) {
  product("p1", "3");
  // Unlike the 409 of the first test, this answer is logged, with the leader's body quoted in the
  // line.
  answer_ = LanActionAnswer{503, Json{{"error", "ERR_NOT_READY"}}};
  run_once();
  EXPECT_EQ(lan_lines(), (std::vector<std::string>{
                             R"(stock allotment for p1 skipped: leader refused the stock allotment: {"error":"ERR_NOT_READY"})"}));

  hooks_.call_leader = [](const ApiState&, const std::string&, const std::string&, const std::string&,
                          const Json&) -> LeaderCallOutcome {
    return LeaderCallFailure{LeaderCallFailure::Kind::no_address, {}};
  };
  run_once();
  hooks_.branch_leader = [](const ApiState&) -> BranchLeaderView { return LeaderUnknown::no_leader; };
  run_once();
  // The log lines add up over the three rounds, one for each kind of failure.
  std::vector<std::string> lines = lan_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "stock allotment for p1 skipped: leader T9 has no known address");
  EXPECT_EQ(lines[2], "stock allotment for p1 skipped: branch has no leader");
}

TEST_F(StockLeases, AGrantBecomesTheScopesOneActiveLease) {
  product("p1", "3");
  // The earlier share of 2 is fully spent and synced; otherwise p1 would not be asked for at all.
  lease("p1", 2, 2);
  answer_ = LanActionAnswer{200, Json{{"kind", "stock"}, {"leaseId", "G1"}, {"quantity", 3},
                                      {"scope", "p1:" + location_}, {"ttlMs", 86'400'000}, {"v", 1}}};
  run_once();
  EXPECT_TRUE(lan_lines().empty());
  // Storing G1 moves the old lease to "returned" instead of deleting it. The receipt columns stay
  // null for a stock lease, and the issued term is 0 because the reply names none.
  EXPECT_EQ(rows("SELECT lease_id, status, quantity, issued_term, range_start, range_end, next_unused, ttl_ms FROM "
                 "lan_leases ORDER BY lease_id"),
            Json::parse(R"([{"issuedTerm":0,"leaseId":"G1","nextUnused":null,"quantity":3.0,"rangeEnd":null,
                            "rangeStart":null,"status":"active","ttlMs":86400000},
                           {"issuedTerm":0,"leaseId":"L-p1","nextUnused":null,"quantity":2.0,"rangeEnd":null,
                            "rangeStart":null,"status":"returned","ttlMs":86400000}])"));

  // These calls skip the leader and hand over the grant directly. A null quantity counts as
  // absent, whereas 1e300 is a number but not an acceptable one.
  EXPECT_EQ(store_stock_lease(scope_, Json{{"leaseId", "G2"}, {"quantity", nullptr}, {"scope", "p1:" + location_}}),
            "grant is missing quantity");
  EXPECT_EQ(store_stock_lease(scope_, Json{{"leaseId", "G2"}, {"quantity", 1e300}, {"scope", "p1:" + location_}}),
            "grant has an invalid quantity");
  // Neither this grant nor the next has all its fields, and the first gap found is the one named:
  // leaseId before scope, scope before quantity.
  EXPECT_EQ(store_stock_lease(scope_, Json{{"quantity", 1}}), "grant is missing leaseId");
  EXPECT_EQ(store_stock_lease(scope_, Json{{"leaseId", "G2"}}), "grant is missing scope");
  EXPECT_EQ(rows("SELECT lease_id FROM lan_leases WHERE status = 'active'"), Json::parse(R"([{"leaseId":"G1"}])"))
      << "a refused grant leaves the earlier lease active";
}

}  // namespace
}  // namespace pos
