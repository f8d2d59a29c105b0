// Who may see the sales figures and the payment lists, the fixed-figure reports of each industry,
// and the log line a failed report read leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Compared as exact text: the keys in alphabetical order and the zeros as integers, not 0.0.
constexpr const char* kArAging =
    R"({"current":0,"days30":0,"days60":0,"days90":0,"items":[],"over90":0})";

class ReportAccess : public testing_support::ReportsTillTest {};

// The requests carry whatever token_ holds, so the test changes who is asking by replacing it. The
// user has to be created first, while the fixture's own token is still in place.
TEST_F(ReportAccess, ACashierSeesNoSalesFiguresButTheLocationsAndFixedReports) {
  TestResponse created = send("POST", "/api/users",
                              Json{{"email", "cashier@till.test"}, {"role", 3},
                                   {"password", "cashier-pass"}, {"firstName", "Cass"}}
                                  .dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  TestResponse login = send("POST", "/api/auth/login",
                            Json{{"identifier", "cashier@till.test"}, {"password", "cashier-pass"}}
                                .dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  token_ = json_of(login)["accessToken"];

  // The generator is asked without a reportType and the refusal is still 403, so the permission
  // answer wins over any complaint about the request.
  for (const char* target : {"/api/reports/sales", "/api/reports/dashboard",
                             "/api/reports/profit-loss", "/api/reports/top-products",
                             "/api/reports/z-report/reg-1", "/api/reports/generate",
                             "/api/payments/reports/unsettled", "/api/reports/product-receipts",
                             "/api/reports/inventory-movements"}) {
    TestResponse refused = send("GET", target);
    EXPECT_EQ(refused.status, 403u) << target;
    Json body = json_of(refused);
    EXPECT_EQ(body.value("error", ""), "permission_required") << target;
    // The expected text comes from the permission's own wording, so rewording it there does not
    // break this test.
    EXPECT_EQ(body.value("message", ""), std::string(permission_need("reports.sensitive.view")));
  }
  // The same cashier token still opens these two, so the refusals above come from the permission
  // and not from a bad session.
  EXPECT_EQ(send("GET", "/api/reports/locations").status, 200u);
  TestResponse aging = send("GET", "/api/invoicing/reports/ar-aging");
  EXPECT_EQ(aging.status, 200u);
  EXPECT_EQ(aging.body, kArAging);

  // With no token the answer changes from 403 to 401: a missing session is reported before any
  // missing permission.
  token_.clear();
  for (const char* target : {"/api/reports/sales", "/api/reports/generate",
                             "/api/payments/reports/failed", "/api/reports/product-receipts",
                             "/api/reports/inventory-movements",
                             "/api/reports/executive-dashboard"}) {
    TestResponse anonymous = send("GET", target);
    EXPECT_EQ(anonymous.status, 401u) << target;
    EXPECT_EQ(json_of(anonymous).value("error", ""), "invalid_session") << target;
  }
}

TEST_F(ReportAccess, AFailedReadAnswersZerosAndLogsTheStoresText) {
  // With a paid order in the store, the zeros below are not simply those of an empty one.
  store_order("paid", "2024-05-01T08:00:00Z");
  // The rows stay where they are, but SQLite now rejects a statement that names source_channel.
  // That makes the reads fail without damaging the store.
  run("ALTER TABLE orders RENAME COLUMN source_channel TO channel_moved");
  TestResponse answer = send("GET", "/api/reports/sales?channel=pos");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json body = json_of(answer);
  EXPECT_EQ(body["summary"]["orderCount"], 0);
  EXPECT_EQ(body["summary"]["totalAmount"], 0.0);
  EXPECT_TRUE(body["orders"].empty());

  // Only warnings tagged for the reports are kept, since the log also holds the lines of ordinary
  // requests.
  std::vector<std::string> warnings;
  for (const std::string& line : logged_lines()) {
    if (line.find("[WARN] [reports]") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 3u) << "one line each for the totals, the refunds and the order load";
  for (const std::string& line : warnings) {
    // The column name is looked for separately from the message, so a table alias in front of it
    // makes no difference.
    EXPECT_NE(line.find("sales report read failed: no such column: "), std::string::npos) << line;
    EXPECT_NE(line.find("source_channel"), std::string::npos) << line;
  }
}

// The window in the query leaves the aging body unchanged. The food cost refusal carries another
// error than the cashier's did: here the route itself is closed to this till, whoever is signed
// in.
TEST_F(ReportAccess, ArAgingIsConstantAndTheRestaurantReportsStayRestaurantOnly) {
  TestResponse aging = send("GET", "/api/invoicing/reports/ar-aging?from=2024-01-01");
  EXPECT_EQ(aging.status, 200u);
  EXPECT_EQ(aging.body, kArAging);
  TestResponse food = send("GET", "/api/restaurant/reports/food-cost");
  EXPECT_EQ(food.status, 403u);
  EXPECT_EQ(json_of(food).value("error", ""), "desktop_route_not_allowed");
}

// This test uses no fixture, because each till must be onboarded with its own industry code: 7 for
// the hospital, 4 for the restaurant.
TEST(ReportIndustries, HospitalAndRestaurantTillsAnswerTheirReportsWithoutAWarning) {
  OnboardedTill hospital(7);
  ASSERT_TRUE(hospital.ready());
  TestResponse aging = hospital.send("GET", "/api/invoicing/reports/ar-aging");
  EXPECT_EQ(aging.status, 200u);
  EXPECT_EQ(aging.body, kArAging);
  // Reports with nothing sold must answer 200, even the z-report for "r1", a register this test
  // never sets up.
  for (const char* target : {"/api/reports/sales", "/api/reports/dashboard",
                             "/api/reports/z-report/r1?date=2024-05-01"}) {
    EXPECT_EQ(hospital.send("GET", target).status, 200u) << target;
  }
  // The till logs every request, so the log is there to hold a warning.
  const std::vector<std::string> lines = testing_support::log_lines_under(hospital.env().root());
  EXPECT_FALSE(lines.empty());
  // The search is for the tag alone, so a reports line of any level fails the test.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("[reports]"), std::string::npos) << line;
  }

  OnboardedTill restaurant(4);
  ASSERT_TRUE(restaurant.ready());
  TestResponse food = restaurant.send("GET", "/api/restaurant/reports/food-cost");
  EXPECT_EQ(food.status, 200u);
  EXPECT_EQ(food.body, R"({"foodCostPercent":0,"items":[],"totalFoodCost":0,"totalSales":0})");
}

}  // namespace
}  // namespace pos
