// The executive dashboard: its ten members on an empty store, who may see it, its figures and
// breakdowns, the exceptions list, and a till whose layout lacks the stock tables.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/reports/executive_dashboard.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Checks the executive dashboard both over HTTP and by calling its builder directly. The fixture
// pins the clock, writes rows straight into the till's store with SQL, then builds the board from
// that same store and compares its figures, health blocks and exceptions. Tests that concern
// sign-in, refusals or the exact wire text send requests through the server, and the rest call the
// builder. The stored times lie close to the pinned time, so the two constants below and the date
// literals in the SQL have to be changed together.
constexpr int64_t kPinnedMs = 1772704800000;  // 2026-03-05T10:00:00Z
// Ten hours before the pinned time. Settlement batches are stored with opening times in
// milliseconds, written in the tests as offsets from this value.
constexpr int64_t kDayStartMs = 1772668800000;  // 2026-03-05T00:00:00Z

// Each helper writes one row with fixed values for the columns the cases do not vary, so a test
// names only what matters to it. Amounts are passed as text and bound as given.
class ExecutiveDashboard : public testing_support::ReportsTillTest {
 protected:
  // The clock is pinned before the base SetUp, so whatever the till does while it is being set up
  // already runs at the pinned time. The state is filled afterwards from the base's directory,
  // which makes direct calls read the store the helpers write to.
  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kPinnedMs); });
    ReportsTillTest::SetUp();
    state_.data_dir = scope_dir_;
    state_.industry_code = 1;
    // The products' opening stock is not part of these cases.
    run("DELETE FROM inventory_levels");
  }

  // Calls the builder without the server or a login, so query values arrive exactly as written,
  // with no URL decoding. Refusals therefore have to be tested through send instead.
  Json dashboard(std::map<std::string, std::string> query = {}) {
    ApiRequest request;
    request.method = "GET";
    request.path = "/api/reports/executive-dashboard";
    request.query = std::move(query);
    return build_executive_dashboard(state_, request);
  }
  // Looks a card up by key, so tests do not depend on its position. A missing card gives a string,
  // which equals no number, so the comparison fails with a readable value.
  static Json scorecard(const Json& board, const std::string& key) {
    for (const Json& card : board["scorecards"]) {
      if (card["key"] == key) return card["value"];
    }
    return "<no scorecard>";
  }

  // Stores an order of status 1 with no tax, created an hour before the pinned time. A cashier
  // that is not a JSON string, such as nullptr, is bound as NULL. When the subtotal is left out it
  // equals the total, so a discounted order should pass it: total 80, discount 20, subtotal 100.
  void store_paid(const std::string& id, const Json& cashier, const std::string& total,
                  const std::string& discount = "0", const std::string& subtotal = {}) {
    // The id is bound once and used twice, as ?1, so the receipt number equals the order id.
    run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "discount_amount, total_amount, created_at, updated_at, cashier_id, receipt_number) "
        "VALUES (?1, ?2, ?3, 1, ?4, 0, ?5, ?6, '2026-03-05T09:00:00Z', 0, ?7, ?1)",
        {id, tenant_id_, register_, subtotal.empty() ? total : subtotal, discount, total,
         cashier.is_string() ? std::optional<std::string>(cashier.get<std::string>())
                             : std::nullopt});
  }
  // The email is put together from the id inside the SQL, so different ids give different emails.
  // The password hash is a dummy: these users exist to give staff rows a name, not to sign in.
  void store_user(const std::string& id, const std::string& name) {
    run("INSERT INTO users (id, tenant_id, email, display_name, password_hash, role, created_at, "
        "updated_at) VALUES (?1, ?2, ?1 || '@till.test', ?3, 'x', 3, 0, 0)",
        {id, tenant_id_, name});
  }
  // The status and the variance decide how a batch is counted and listed. The business date is the
  // same for all of them, while the opening time is in Unix milliseconds.
  void store_batch(const std::string& id, const std::string& status, const std::string& variance,
                   int64_t opened_at) {
    run("INSERT INTO payment_settlement_batches (id, tenant_id, location_id, provider_key, "
        "status, business_date, opened_at, variance_amount, created_at) VALUES (?1, ?2, ?3, "
        "'cash', ?4, '2026-03-05', ?5, ?6, 0)",
        {id, tenant_id_, location_, status, std::to_string(opened_at), variance});
  }
  // The reorder point is fixed at 10, so a quantity of 3 is low and 20 is not. The row id joins
  // product, quantity and the location argument, which keeps two levels of one product apart.
  void store_stock(const std::string& product, const std::string& quantity,
                   const std::string& location = {}) {
    run("INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, "
        "reorder_point, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 10, 0)",
        {product + ":" + quantity + ":" + location, tenant_id_,
         location.empty() ? location_ : location, product, quantity});
  }
  // The cases use status 1 for a pending invoice, 3 for a failed one and 2 for one with a retry
  // time. Without a retry time the column is NULL; with one it holds milliseconds as text.
  void store_fiscal(const std::string& id, const std::string& order_id, int status,
                    const std::string& created_at,
                    std::optional<std::string> next_retry_at = std::nullopt) {
    run("INSERT INTO fbr_invoices (id, tenant_id, order_id, status, attempts, next_retry_at, "
        "created_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)",
        {id, tenant_id_, order_id, std::to_string(status), next_retry_at, created_at});
  }
  // Entries of the list as "type/sourceId/severity".
  static std::vector<std::string> entries(const Json& board) {
    // The board's order is kept, so comparing this vector checks the sorting as well as the
    // content.
    std::vector<std::string> found;
    for (const Json& entry : board["exceptions"]) {
      found.push_back(entry["type"].get<std::string>() + "/" +
                      entry["sourceId"].get<std::string>() + "/" +
                      entry["severity"].get<std::string>());
    }
    return found;
  }

  // Handed to the builder on each direct call; requests made with send do not use it.
  ApiState state_;
};

// Goes through the server so that the text a client receives is what gets checked, including zeros
// that differ only in sign or number type.
TEST_F(ExecutiveDashboard, AnEmptyStoreAnswersTheTenMembersWithZeroFigures) {
  TestResponse answer = send("GET", "/api/reports/executive-dashboard");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Looks at the body before parsing, because a numeric comparison treats -0.0 and 0.0 as equal.
  // The margin cards are the ones expected to carry the negative zero.
  EXPECT_NE(answer.body.find(R"("value":-0.0)"), std::string::npos);
  Json board = json_of(answer);
  std::vector<std::string> members;
  for (const auto& [key, value] : board.items()) members.push_back(key);
  // The names are in alphabetical order and the whole vector is compared, so an added, dropped or
  // renamed member fails here.
  EXPECT_EQ(members, (std::vector<std::string>{"business", "channelPerformance", "exceptions",
                                               "filters", "generatedAt", "health", "scorecards",
                                               "sourceLinks", "staffProductivity",
                                               "verticalMetrics"}));
  EXPECT_EQ(board["business"]["name"], "Test Shop");
  // With no query, all seven filters are still present, each as null.
  EXPECT_EQ(board["filters"], (Json{{"cashierId", nullptr}, {"channel", nullptr},
                                    {"exceptionType", nullptr}, {"from", nullptr},
                                    {"locationId", nullptr}, {"registerId", nullptr},
                                    {"to", nullptr}}));
  EXPECT_EQ(board["generatedAt"], "2026-03-05T10:00:00Z");
  // Compared as text, because as JSON values 0, 0.0 and -0.0 are equal. The literals with an x
  // delimiter hold a closing bracket followed by a quote, as in "less refunds)", which would end a
  // plain raw string early.
  EXPECT_EQ(board["scorecards"].dump(),
            R"x([{"format":"money","key":"daily-sales","label":"Daily sales (with tax, less refunds)",)x"
            R"("sourceLink":"/api/reports/generate?reportType=sales-summary","value":0.0},)"
            R"x({"format":"money","key":"refunds","label":"Refunds (with tax)",)x"
            R"("sourceLink":"/api/reports/generate?reportType=sales-summary","value":0.0},)"
            R"({"format":"money","key":"gross-margin","label":"Gross margin",)"
            R"("sourceLink":"/api/reports/profit-loss","value":-0.0},)"
            R"({"format":"money","key":"payment-variance","label":"Payment variance",)"
            R"("sourceLink":"/api/reports/export/settlements.csv","value":0.0},)"
            R"({"format":"number","key":"fbr-failures","label":"Tax/FBR failures",)"
            R"("sourceLink":"/api/reports/export/tax-fbr-summary.csv","value":0.0},)"
            R"({"format":"money","key":"inventory-value","label":"Inventory value",)"
            R"("sourceLink":"/api/reports/export/inventory-valuation.csv","value":0.0},)"
            R"({"format":"money","key":"loyalty-liability","label":"Loyalty liability",)"
            R"("sourceLink":"/api/customers/export/crm.csv","value":0.0}])");
  // The exception count is the integer 0 while the other four are 0.0, a difference only the text
  // comparison can see. Later tests read this count at index 4.
  EXPECT_EQ(board["verticalMetrics"].dump(),
            R"x([{"format":"money","key":"sales","label":"Sales (with tax, less refunds)","value":0.0},)x"
            R"x({"format":"money","key":"refunds","label":"Refunds (with tax)","value":0.0},)x"
            R"({"format":"money","key":"margin","label":"Margin","value":-0.0},)"
            R"({"format":"money","key":"inventory","label":"Inventory value","value":0.0},)"
            R"({"format":"number","key":"exceptions","label":"Open exceptions","value":0}])");
  EXPECT_EQ(board["sourceLinks"].dump(),
            R"([{"api":"/api/reports/generate?reportType=sales-summary","key":"sales-summary",)"
            R"("label":"Sales rows"},{"api":"/api/reports/export/settlements.csv",)"
            R"("key":"payment-reconciliation","label":"Settlement rows"},)"
            R"({"api":"/api/reports/export/tax-fbr-summary.csv","key":"tax-fbr-health",)"
            R"("label":"Fiscal rows"},{"api":"/api/reports/export/inventory-valuation.csv",)"
            R"("key":"inventory-valuation","label":"Inventory rows"},)"
            R"({"api":"/api/customers/export/crm.csv","key":"loyalty-liability",)"
            R"("label":"Customer loyalty rows"}])");
  // This comparison is by value, so it would accept 0.0 for 0; it fixes the member names and their
  // zeros, not the number type.
  EXPECT_EQ(board["health"]["paymentReconciliation"],
            (Json{{"batchCount", 0}, {"openCount", 0}, {"varianceCount", 0},
                  {"totalExpected", 0}, {"totalSettled", 0}, {"totalVariance", 0}}));
  EXPECT_TRUE(board["exceptions"].empty());
  EXPECT_TRUE(board["staffProductivity"].empty());
  EXPECT_TRUE(board["channelPerformance"].empty());
}

// Two separate gates are told apart by their error codes: a cashier fails on role with
// manager_required, and a manager whose key has been withdrawn fails with permission_required.
TEST_F(ExecutiveDashboard, ACashierIsRefusedAndAManagerNeedsTheReportsKey) {
  std::map<std::string, std::string> ids;
  for (const auto& [email, role] : {std::pair{"cashier@till.test", 3},
                                    std::pair{"manager@till.test", 2}}) {
    // Both accounts are created before the first staff login, because dashboard_as replaces the
    // token these requests are sent with.
    TestResponse created = send("POST", "/api/users",
                                Json{{"email", email}, {"role", role},
                                     {"password", "staff-pass"}, {"firstName", "Sam"}}
                                    .dump());
    ASSERT_EQ(created.status, 201u) << created.body;
    // Kept because the override path below addresses the manager by id.
    ids[email] = json_of(created)["id"];
  }
  // Leaves token_ set to the user who signed in, so requests after it run as that user. It uses
  // EXPECT because a fatal assertion cannot return from a lambda that yields a value.
  auto dashboard_as = [&](const std::string& email) {
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", email}, {"password", "staff-pass"}}.dump());
    EXPECT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login).value("accessToken", "");
    return send("GET", "/api/reports/executive-dashboard");
  };
  TestResponse cashier = dashboard_as("cashier@till.test");
  EXPECT_EQ(cashier.status, 403u);
  EXPECT_EQ(json_of(cashier).value("error", ""), "manager_required");
  EXPECT_EQ(dashboard_as("manager@till.test").status, 200u) << "a manager holds the key";

  // One user is signed in at a time: the owner signs in again to withdraw the key.
  token_ = testing_support::sign_in_owner(port_);
  ASSERT_EQ(send("PUT",
                 "/api/users/" + ids["manager@till.test"] +
                     "/permission-overrides/reports.sensitive.view",
                 R"({"isAllowed":false})")
                .status,
            200u);
  // The manager has to sign in again, since the owner's login above took over the session.
  TestResponse withdrawn = dashboard_as("manager@till.test");
  EXPECT_EQ(withdrawn.status, 403u);
  EXPECT_EQ(json_of(withdrawn).value("error", ""), "permission_required");
  // The expected text comes from permission_need, so rewording the message there does not break
  // this test.
  EXPECT_EQ(json_of(withdrawn).value("message", ""),
            std::string(permission_need("reports.sensitive.view")));
}

// Bob has 70 from one order, Ann 30 + 20 = 50 from two, and the order without a cashier 5, so the
// rows are expected in that order. Ann's average ticket is 50 / 2 = 25.
TEST_F(ExecutiveDashboard, StaffRowsRankCashiersAndCountUnassignedOrders) {
  store_user("u-ann", "Ann");
  store_user("u-bob", "Bob");
  store_paid("a1", "u-ann", "30");
  store_paid("a2", "u-ann", "20");
  store_paid("b1", "u-bob", "70");
  store_paid("n1", nullptr, "5");
  Json staff = dashboard()["staffProductivity"];
  ASSERT_EQ(staff.size(), 3u) << staff;
  EXPECT_EQ(staff[0], (Json{{"averageTicket", 70.0}, {"discountAmount", 0.0}, {"orderCount", 1},
                            {"refundAmount", 0.0}, {"staffId", "u-bob"}, {"staffName", "Bob"},
                            {"totalSales", 70.0}}));
  EXPECT_EQ(staff[1]["staffName"], "Ann");
  EXPECT_EQ(staff[1]["averageTicket"], 25.0);
  // Orders without a cashier form a row of their own with a null id and a placeholder name, rather
  // than being dropped.
  EXPECT_EQ(staff[2]["staffId"], nullptr);
  EXPECT_EQ(staff[2]["staffName"], "Unassigned");

  // Adds 26 cashiers with no user row, making 29 groups with the three above, of which the board
  // returns 25.
  for (int i = 0; i < 26; ++i) store_paid("many" + std::to_string(i), "c" + std::to_string(i), "1");
  EXPECT_EQ(dashboard()["staffProductivity"].size(), 25u);
  Json channels = dashboard()["channelPerformance"];
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]["channel"], "pos");
  // The 4 first orders and the 26 added ones: the cap on staff rows does not reduce the channel's
  // count. No channel was stored for them, and they are reported as "pos".
  EXPECT_EQ(channels[0]["orderCount"], 30);
}

// Store credit is kept in cents and shown as money, so 12345 becomes 123.45. The batches show that
// openCount goes by status and varianceCount by a variance other than zero.
TEST_F(ExecutiveDashboard, CountersGiveTheLiabilityAndTheRangesSettlementVariance) {
  run("INSERT INTO customers (id, tenant_id, first_name, store_credit_cents, created_at) VALUES "
      "('cu1', ?1, 'Ali', 12345, 0)",
      {tenant_id_});
  store_batch("b-open", "open", "0", kDayStartMs + 1000);
  store_batch("b-off", "closed", "-5", kDayStartMs + 2000);
  // 86,399,000 ms after midnight is 23:59:59, just inside a range that ends at 23:59:59.999.
  store_batch("b-even", "closed", "0", kDayStartMs + 86'399'000);

  Json day = dashboard({{"from", "2026-03-05T00:00:00.000Z"}, {"to", "2026-03-05T23:59:59.999Z"}});
  EXPECT_EQ(scorecard(day, "loyalty-liability"), 123.45);
  EXPECT_EQ(day["health"]["loyaltyLiability"]["storeCreditCents"], 12345);
  EXPECT_EQ(day["health"]["paymentReconciliation"]["batchCount"], 3);
  EXPECT_EQ(day["health"]["paymentReconciliation"]["openCount"], 1);
  EXPECT_EQ(day["health"]["paymentReconciliation"]["varianceCount"], 1);
  EXPECT_EQ(scorecard(day, "payment-variance"), -5.0);
  EXPECT_EQ(day["filters"]["from"], "2026-03-05T00:00:00.000Z");

  // The day before holds none of the three batches, so both the count and the variance fall to
  // zero.
  Json before =
      dashboard({{"from", "2026-03-04T00:00:00.000Z"}, {"to", "2026-03-04T23:59:59.999Z"}});
  EXPECT_EQ(before["health"]["paymentReconciliation"]["batchCount"], 0);
  EXPECT_EQ(scorecard(before, "payment-variance"), 0.0);
}

// Each kind gets rows that belong in its list, and several also get a near miss that must stay
// out, such as the even batch, the 19.99 discount and the later retry. The order of the whole list
// is part of the check.
TEST_F(ExecutiveDashboard, ExceptionsListTheNineKindsInOrder) {
  store_batch("b-open", "open", "0", kDayStartMs);
  store_batch("b-off", "closed", "-5", kDayStartMs + 1);
  store_batch("b-even", "closed", "0", kDayStartMs + 2);
  store_paid("o-pending", nullptr, "10");
  store_fiscal("f-pending", "o-pending", 1, "2026-03-05T09:00:00Z");
  store_stock(p1_, "0");
  store_stock(p2_, "3");
  // Copies tenant and store from the first location, so the second belongs to the same shop. The
  // second product then has two low levels, which the board lists separately.
  run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) SELECT "
      "'loc-2', tenant_id, store_id, 'Second', 0, 0 FROM locations WHERE id = ?1",
      {location_});
  store_stock(p2_, "4", "loc-2");
  const std::string unsold = create_product({{"name", "Jam"}, {"price", 5}});
  const std::string sold = create_product({{"name", "Bread"}, {"price", 5}});
  // Clears levels already held by the new products, so the quantities stored below are their only
  // stock. Both are above the reorder point of 10, which keeps them out of low stock.
  run("DELETE FROM inventory_levels WHERE product_id IN (?1, ?2)", {unsold, sold});
  run("UPDATE products SET cost_price = 1 WHERE id = ?1", {unsold});
  store_stock(unsold, "20");
  store_stock(sold, "30");
  run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
      "total_amount, created_at, updated_at, void_reason) VALUES ('o-void', ?1, ?2, 0, 5, 0, 5, "
      "'2026-03-01T00:00:00Z', 0, 'mistake')",
      {tenant_id_, register_});
  // The voided order is the only one holding a line for Bread, and that is enough to keep Bread
  // out of dead stock.
  store_line("o-void", sold, "Bread", "1", "5");
  // Tests the discount bound from both sides: 20 off 100 is listed, 19.99 off 100 in the next
  // order is not.
  store_paid("o-disc", nullptr, "80", "20", "100");
  store_paid("o-small", nullptr, "80.01", "19.99", "100");
  run("INSERT INTO returns (id, tenant_id, original_order_id, return_number, status, "
      "subtotal_amount, tax_amount, total_amount, refund_method, reason, created_at) VALUES "
      "('r1', ?1, 'o-disc', 'RET-1', 1, 10, 0, 10, 1, 'damaged', '2026-03-05T09:30:00Z')",
      {tenant_id_});
  store_paid("o-failed", nullptr, "10");
  store_paid("o-overdue", nullptr, "10");
  store_fiscal("f-failed", "o-failed", 3, "2026-03-05T08:00:00Z");
  // The store compares the retry time with its own reading of the real clock.
  const int64_t real_now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  // The retry was due an hour ago, so this invoice is listed as a sync failure, though not under
  // tax-fbr-health. The one below is due in an hour and appears in neither list.
  store_fiscal("f-overdue", "o-overdue", 2, "2026-03-05T07:00:00Z",
               std::to_string(real_now_ms - 3'600'000));
  store_paid("o-later", nullptr, "10");
  store_fiscal("f-later", "o-later", 2, "2026-03-05T06:00:00Z",
               std::to_string(real_now_ms + 3'600'000));
  run("INSERT INTO customers (id, tenant_id, loyalty_points, created_at) VALUES ('cu1', ?1, 50, "
      "0)",
      {tenant_id_});

  Json board = dashboard();
  // The failed invoice appears under two kinds. The first product, with nothing on hand, is low
  // but not dead stock, while both levels of the second product are listed as low and as dead.
  EXPECT_EQ(entries(board),
            (std::vector<std::string>{
                "payment-reconciliation/b-off/warning", "payment-reconciliation/b-open/info",
                "tax-fbr-health/o-pending/info", "tax-fbr-health/o-failed/info",
                "low-stock/" + p1_ + "/info", "low-stock/" + p2_ + "/warning",
                "low-stock/" + p2_ + "/warning", "dead-stock/" + unsold + "/warning",
                "dead-stock/" + p2_ + "/warning", "dead-stock/" + p2_ + "/warning",
                "discount-exceptions/o-disc/warning", "refund-exceptions/r1/warning",
                "sync-fiscal-failures/o-failed/info", "sync-fiscal-failures/o-overdue/info",
                "loyalty-liability/cu1/info", "void-exceptions/o-void/warning"}))
      << board["exceptions"].dump(1);
  const Json& pending = board["exceptions"][2];
  EXPECT_EQ(pending["description"], "Tax/FBR submission exception");
  EXPECT_EQ(pending["id"], "tax-fbr-health-o-pending");
  EXPECT_EQ(board["exceptions"][0]["amount"], -5.0);
  // An entry's id is its type and source id joined, without the location, so two levels of one
  // product share an id and it cannot serve as a unique key.
  EXPECT_EQ(board["exceptions"][5]["id"], board["exceptions"][6]["id"]);
  EXPECT_EQ(board["exceptions"][14]["description"], "Loyalty liability exception");
  // A customer with 50 points and no store credit is listed all the same, with an amount of zero.
  EXPECT_EQ(board["exceptions"][14]["amount"], 0.0);

  Json low = dashboard({{"exceptionType", "low-stock"}});
  EXPECT_EQ(low["exceptions"].size(), 3u);
  // The open-exceptions figure counts the filtered list: 3 here, not the 16 of the full board.
  EXPECT_EQ(low["verticalMetrics"][4]["value"], 3);
  EXPECT_EQ(low["filters"]["exceptionType"], "low-stock");
  // The type is matched exactly, including case. An unknown value gives an empty list and a count
  // of 0, not an error or the full list.
  for (const char* other : {"Low-Stock", "nope"}) {
    Json none = dashboard({{"exceptionType", other}});
    EXPECT_TRUE(none["exceptions"].empty()) << other;
    EXPECT_EQ(none["verticalMetrics"][4]["value"], 0);
  }
}

// One broken read must not take the rest of the board with it: the loyalty block becomes an empty
// object and its card 0.0, while the staff rows are still built.
TEST_F(ExecutiveDashboard, AFailedReadEmptiesOnlyItsBlockAndIsLogged) {
  run("INSERT INTO customers (id, tenant_id, store_credit_cents, created_at) VALUES ('cu1', ?1, "
      "500, 0)",
      {tenant_id_});
  store_paid("a1", nullptr, "30");
  // Renaming the column makes queries that name it fail while the table and its row remain. The
  // stored 500 cents would show as 5.0 if the read still worked.
  run("ALTER TABLE customers RENAME COLUMN store_credit_cents TO credit_moved");
  // A blank register id counts as no filter and is echoed as null. The payment method does narrow
  // the staff rows, yet is not among the echoed filters.
  Json board = dashboard({{"registerId", "  "}, {"paymentMethod", "1"}});
  EXPECT_EQ(board["health"]["loyaltyLiability"], Json::object());
  EXPECT_EQ(scorecard(board, "loyalty-liability"), 0.0);
  EXPECT_TRUE(board["staffProductivity"].empty()) << "no payment of method 1";
  EXPECT_EQ(board["filters"]["registerId"], nullptr);
  EXPECT_FALSE(board["filters"].contains("paymentMethod"));
  // The order returns once the payment filter is gone. This second build also repeats the failing
  // reads, which the count of warnings below relies on.
  EXPECT_EQ(dashboard()["staffProductivity"].size(), 1u);

  size_t warnings = 0;
  for (const std::string& line : logged_lines()) {
    if (line.find("[WARN] [reports] executive-dashboard report read failed") != std::string::npos) {
      ++warnings;
    }
  }
  // Two failing reads in each of two builds make 4, so another call to dashboard in this test
  // would change the number.
  EXPECT_EQ(warnings, 4u) << "the customer counters and the loyalty exceptions, twice";
}

// Uses a till of its own because the fixture sets up a different industry. The clock is pinned
// before the till is created, so its setup runs at that time too.
TEST(ExecutiveDashboardIndustries, AHospitalTillAnswersWithoutAStockBlock) {
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kPinnedMs); });
  OnboardedTill hospital(7);
  ASSERT_TRUE(hospital.ready());
  TestResponse answer = hospital.send("GET", "/api/reports/executive-dashboard");
  // Done before the status assertion, which would leave the test early and keep the clock pinned
  // for later tests.
  platform::set_wall_clock_for_tests({});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json board = Json::parse(answer.body);
  // The fiscal queue's table is part of every till's operational store, so its counters read 0.
  EXPECT_EQ(board["health"]["taxFbr"]["invoiceCount"], 0);
  // A missing stock layout gives the same empty block and zero card as a failed read.
  EXPECT_EQ(board["health"]["inventory"], Json::object());
  EXPECT_EQ(board["scorecards"][4]["key"], "fbr-failures");
  EXPECT_EQ(board["scorecards"][4]["value"], 0.0);
  EXPECT_EQ(board["scorecards"][5]["key"], "inventory-value");
  EXPECT_EQ(board["scorecards"][5]["value"], 0.0);
  // Unlike a failed read, a layout without stock tables is expected, so nothing may be logged
  // under the reports tag.
  for (const std::string& line : testing_support::log_lines_under(hospital.env().root())) {
    EXPECT_EQ(line.find("[reports]"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace pos
