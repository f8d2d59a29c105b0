// The sales summary, profit and loss, top products, the reports dashboard, the locations and the
// z-report over HTTP on a retail till whose past orders the tests write into its store.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/reports/sales_report_body.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Adds nothing to the base class. The helpers and ids used unqualified below, such as store_order,
// get_json, register_ and p1_, are inherited from it.
class SalesReports : public testing_support::ReportsTillTest {};

// The fourth argument of store_order is the order's status: 0 and 2 stay out of the summary, and
// the two orders stored without one are counted. The money is a real rounding tie: 10.125 + 20.5 =
// 30.625, which a double holds exactly, and the answer must be 30.63. Rounding halves to the even
// cent would give 30.62.
TEST_F(SalesReports, SummaryCountsOnlyPaidOrdersToTheCent) {
  store_order("paid-1", "2024-05-01T09:00:00Z", "10.125");
  store_order("paid-2", "2024-05-01T10:00:00Z", "20.5");
  store_order("open", "2024-05-01T11:00:00Z", "99", 0);
  store_order("voided", "2024-05-01T12:00:00Z", "77", 2);
  store_line("paid-1", p1_, "Tea", "2", "5");

  TestResponse answer = send("GET", "/api/reports/sales");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Parsed into a type that keeps the keys as they stand in the body. The plain Json used further
  // down sorts its keys, so a change in the written order would pass unseen there.
  OrderedJson in_written_order = OrderedJson::parse(answer.body);
  std::vector<std::string> keys, summary_keys;
  for (const auto& [key, value] : in_written_order.items()) keys.push_back(key);
  for (const auto& [key, value] : in_written_order["summary"].items()) summary_keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"combinedItems", "orders", "summary"}));
  EXPECT_EQ(summary_keys,
            (std::vector<std::string>{"amountExcludingTax", "amountIncludingTax", "discountAmount",
                                      "grossRevenue", "netRevenue", "orderCount", "refundAmount",
                                      "refundCount", "refundTaxAmount", "taxAmount", "totalAmount",
                                      "totalDiscount", "totalOrders", "totalTax"}));

  Json body = json_of(answer);
  EXPECT_EQ(body["summary"]["grossRevenue"], 30.63);
  EXPECT_EQ(body["summary"]["totalAmount"], 30.63);
  EXPECT_EQ(body["summary"]["orderCount"], 2);
  // The comparison above would also accept 2.0, because the JSON library compares numbers by value
  // across integer and float. This line pins the count as an integer.
  EXPECT_TRUE(body["summary"]["orderCount"].is_number_integer());
  EXPECT_EQ(body["summary"]["taxAmount"], 0.0);
  // Newest first: paid-2 was made at 10:00 and paid-1 at 09:00, so index 1 below is paid-1, the
  // order that has the line.
  EXPECT_EQ(ids_of(body["orders"]), (std::vector<std::string>{"paid-2", "paid-1"}));
  EXPECT_EQ(body["orders"][1]["items"].size(), 1u);
  EXPECT_EQ(body["orders"][1]["items"][0]["catalogProductName"], "Tea");
  // No payment was stored for this order, so the field must still be there as an array and not be
  // missing or null.
  EXPECT_TRUE(body["orders"][0]["payments"].is_array());
  ASSERT_EQ(body["combinedItems"].size(), 1u);
  EXPECT_EQ(body["combinedItems"][0]["productId"], p1_);
  // The rollup multiplies out the line, 2 x 5 = 10.0, and does not use the order's own total of
  // 10.125.
  EXPECT_EQ(body["combinedItems"][0]["totalAmount"], 10.0);

  // Filters that match nothing answer zeros and empty lists.
  Json none = get_json("/api/reports/sales?registerId=" + register_ + "&cashierId=nobody");
  EXPECT_EQ(none["summary"]["orderCount"], 0);
  EXPECT_EQ(none["summary"]["totalAmount"], 0.0);
  EXPECT_TRUE(none["orders"].empty());
  EXPECT_TRUE(none["combinedItems"].empty());
}

TEST_F(SalesReports, TotalsCoverEveryMatchingOrderWhileTheListHoldsTheNewest500) {
  // Two orders share each second, so the later-inserted of a pair must come first.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
      "discount_amount, total_amount, created_at, updated_at) SELECT 'o' || i, ?1, ?2, 1, 1.5, "
      "0.25, 0, 1.75, printf('2024-05-01T10:%02d:%02dZ', (i / 2) / 60, (i / 2) % 60), 0 FROM n",
      {tenant_id_, register_});
  // Each of the 600 orders carries 1.5 net and 0.25 tax, so the sums are 600 x 1.5 = 900 and 600 x
  // 0.25 = 150. Summing only the 500 listed orders would give 750 and 125.
  Json sales = get_json("/api/reports/sales");
  EXPECT_EQ(sales["summary"]["orderCount"], 600);
  EXPECT_EQ(sales["summary"]["totalOrders"], 600);
  EXPECT_EQ(sales["summary"]["grossRevenue"], 900.0);
  EXPECT_EQ(sales["summary"]["totalTax"], 150.0);
  std::vector<std::string> newest;
  // The list runs from o600 down to o101, which is 500 ids. Integer division by 2 gives o598 and
  // o599 the same second, 299, so their order rests on the tie-break alone, and o599 must lead.
  for (int i = 600; i > 100; --i) newest.push_back("o" + std::to_string(i));
  EXPECT_EQ(ids_of(sales["orders"]), newest);

  // Profit and loss takes its revenue, less tax, from the totals, not from the 500 listed orders.
  Json profit = get_json("/api/reports/profit-loss");
  // The total includes tax, 600 x 1.75 = 1050. Taking off the 150 of tax gives the revenue of 900
  // expected next, and with no lines stored there is no cost to reduce the gross profit.
  EXPECT_EQ(sales["summary"]["totalAmount"], 1050.0);
  EXPECT_EQ(profit["revenue"], 900.0);
  EXPECT_EQ(profit["grossProfit"], 900.0);
  EXPECT_EQ(profit["costOfGoodsSold"], 0.0);
}

TEST_F(SalesReports, TheLastSecondOfARangeCountsInReportsAndTheRegistersOrderList) {
  store_order("last-second", "2024-05-01T23:59:59Z");
  store_order("next-day", "2024-05-02T00:00:00Z");
  store_order("first-second", "2024-05-01T00:00:00Z");
  // The bounds carry milliseconds and the stored times do not. Compared as plain text, "23:59:59Z"
  // sorts after "23:59:59.999Z" because 'Z' is above '.', so an order of the day's last second
  // would drop out unless the bound is brought to the stored form first.
  const std::string day = "from=2024-05-01T00:00:00.000Z&to=2024-05-01T23:59:59.999Z";
  Json sales = get_json("/api/reports/sales?" + day);
  EXPECT_EQ(sales["summary"]["orderCount"], 2);
  EXPECT_EQ(ids_of(sales["orders"]), (std::vector<std::string>{"last-second", "first-second"}));

  // The register's order list takes its range under other parameter names, startDate and endDate,
  // and must pick the same two orders in the same sequence as the report.
  Json listed = get_json("/api/orders/register/" + register_ +
                         "?startDate=2024-05-01T00:00:00.000Z&endDate=2024-05-01T23:59:59.999Z");
  EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"last-second", "first-second"}));
  // A bound that is a number compares below every stored text time.
  EXPECT_EQ(get_json("/api/reports/sales?to=1714608000")["summary"]["orderCount"], 0);
}

TEST_F(SalesReports, ZReportAnswersTheTotalsOfThePathsRegister) {
  store_register("reg-1");
  store_register("reg-2");
  // Only the two paid orders of reg-1 make up its sales summary: 12.5 + 7 = 19.5. The open order
  // of 100 and the 40 of reg-2 are there to show up in the sum if either filter slips.
  store_order("r1-a", "2024-05-01T08:00:00Z", "12.5", 1, "reg-1");
  store_order("r1-b", "2024-05-03T08:00:00Z", "7", 1, "reg-1");
  store_order("r1-open", "2024-05-01T09:00:00Z", "100", 0, "reg-1");
  store_order("r2-a", "2024-05-01T08:00:00Z", "40", 1, "reg-2");

  const Json sales = get_json("/api/reports/sales?registerId=reg-1")["summary"];
  EXPECT_EQ(sales["totalAmount"], 19.5);
  // The z-report reads the drawer: orders stored without a tender took no money at the register.
  TestResponse z =
      send("GET", "/api/reports/z-report/reg-1?date=%202024-05-01%20&registerId=reg-2");
  ASSERT_EQ(z.status, 200u) << z.body;
  const Json no_refunds{{"cashAmount", 0.0}, {"nonCashAmount", 0.0}, {"refundCount", 0}, {"totalAmount", 0.0}};
  const Json zr = json_of(z);
  // The query sent the date with an encoded space on each side. It comes back trimmed.
  EXPECT_EQ(zr["date"], "2024-05-01");
  // The register in the path wins over the registerId=reg-2 in the query.
  EXPECT_EQ(zr["registerId"], "reg-1");
  EXPECT_EQ(zr["refunds"], no_refunds);
  EXPECT_EQ(zr["sales"]["totalAmount"], 0.0);
  EXPECT_EQ(zr["drawer"]["totalSales"], 0.0);
  // rfind with position 0 can match only at the start, so this is a prefix test. It looks at the
  // raw body because parsing would lose the order in which the keys were written.
  EXPECT_EQ(z.body.rfind(R"({"cashMovements":[],"date":"2024-05-01","drawer":{)", 0), 0u) << z.body;

  // The tenders taken at each register, by their own time: the z-report counts the path's.
  for (const auto& [id, order, amount, at] :
       {std::tuple{"t1", "r1-a", "12.5", "2024-05-01T08:00:00Z"},
        std::tuple{"t2", "r1-b", "7", "2024-05-03T08:00:00Z"},
        std::tuple{"t3", "r2-a", "40", "2024-05-01T08:00:00Z"}}) {
    // The row names no register. Which register took the money has to come from the order it
    // belongs to, so t3 counts for reg-2 through r2-a.
    run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES (?1, "
        "?2, ?3, 1, ?4, ?5)",
        {id, tenant_id_, order, amount, at});
  }
  // The tenders of reg-1 now add up to 12.5 + 7 = 19.5, while the 40 of reg-2 stays out. With no
  // range given, both days count.
  EXPECT_EQ(get_json("/api/reports/z-report/reg-1")["sales"]["totalAmount"], 19.5);
  // A date of nothing but blanks counts as no date: the answer holds null, not an empty string.
  Json undated = get_json("/api/reports/z-report/reg-1?date=%20");
  EXPECT_TRUE(undated["date"].is_null());
  Json one_day = get_json("/api/reports/z-report/reg-1?from=2024-05-01T00:00:00.000Z&to=2024-05-"
                          "01T23:59:59.999Z");
  // t2 was taken on 3 May, outside the range, which leaves t1 alone with its 12.5.
  EXPECT_EQ(one_day["sales"]["orderCount"], 1);
  EXPECT_EQ(one_day["sales"]["totalAmount"], 12.5);
  // A register named by blanks is no register: it does not count every register's sales.
  Json blank = get_json("/api/reports/z-report/%20%20");
  // The blank name is echoed as sent, two spaces, although it selects nothing.
  EXPECT_EQ(blank["registerId"], "  ");
  EXPECT_EQ(blank["sales"]["orderCount"], 0);
  EXPECT_EQ(blank["refunds"], no_refunds);
  // A register that does not exist gets a report of zeros, the same as one that sold nothing.
  EXPECT_EQ(get_json("/api/reports/z-report/nowhere")["sales"]["totalOrders"], 0);
}

TEST_F(SalesReports, ZReportCountsTheRegistersRefundRowsInsideItsWindow) {
  store_register("reg-1");
  store_register("reg-2");
  store_order("r1", "2024-05-01T08:00:00Z", "50", 1, "reg-1");
  // This order has status 2, which keeps it out of the sales summary, yet the refund written
  // against it below must still count.
  store_order("r1-returned", "2024-05-01T09:00:00Z", "30", 2, "reg-1");
  store_order("r2", "2024-05-01T08:00:00Z", "40", 1, "reg-2");
  // A return writes its refund as a payment of minus the amount, when the refund is made.
  auto pay = [&](const std::string& id, const std::string& order, int method, const char* amount,
                 const char* at) {
    // The status follows the sign: an amount that starts with '-' is stored as refunded, any other
    // as captured. Callers therefore state only the amount.
    run("INSERT INTO payments (id, tenant_id, order_id, method, amount, status, created_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {id, tenant_id_, order, std::to_string(method), amount,
         std::string(amount)[0] == '-' ? "refunded" : "captured", at});
  };
  pay("p1", "r1", 1, "50", "2024-05-01T08:00:00Z");
  pay("p2", "r1-returned", 2, "30", "2024-05-01T09:00:00Z");
  pay("refund-cash", "r1", 1, "-12.25", "2024-05-01T10:00:00Z");
  pay("refund-card", "r1-returned", 2, "-30", "2024-05-02T10:00:00Z");
  pay("refund-other", "r2", 1, "-40", "2024-05-01T10:00:00Z");

  Json all = get_json("/api/reports/z-report/reg-1");
  // Refunds are reported as positive amounts and split by payment method: method 1 is the cash
  // part, 12.25, and method 2 the rest, 30, together 42.25. The refund of 40 on r2 belongs to
  // reg-2 and is left out.
  EXPECT_EQ(all["refunds"], (Json{{"cashAmount", 12.25}, {"nonCashAmount", 30.0},
                                  {"refundCount", 2}, {"totalAmount", 42.25}}));
  Json one_day = get_json("/api/reports/z-report/reg-1?from=2024-05-01T00:00:00.000Z&to=2024-05-"
                          "01T23:59:59.999Z");
  // The card refund was made on 2 May for an order of 1 May. It falls outside the window because
  // the refund's own time decides, not the order's, so only the 12.25 in cash remains.
  EXPECT_EQ(one_day["refunds"], (Json{{"cashAmount", 12.25}, {"nonCashAmount", 0.0},
                                      {"refundCount", 1}, {"totalAmount", 12.25}}));
}

TEST_F(SalesReports, AVariantLineCostsTheVariantsOwnCostElseItsProducts) {
  run("UPDATE products SET cost_price = 20 WHERE id = ?1", {p1_});
  // One variant overrides the cost with 31.5 and the other has NULL, which must fall back to the
  // product's 20 and not count as a cost of nothing.
  run("INSERT INTO product_variants (id, tenant_id, product_id, name, cost_price_override, "
      "created_at) VALUES ('v-own', ?1, ?2, 'Large', 31.5, 0), ('v-none', ?1, ?2, 'Small', NULL, 0)",
      {tenant_id_, p1_});
  store_order("o1", "2024-05-01T08:00:00Z", "100");
  store_line("o1", p1_, "Tea", "1", "50");
  // A line for a variant holds the variant's id in the place of the product's id, so the cost
  // lookup has to try both tables.
  store_line("o1", "v-own", "Tea large", "2", "60");
  store_line("o1", "v-none", "Tea small", "3", "40");
  store_line("o1", "gone", "Delisted", "4", "10");
  Json profit = get_json("/api/reports/profit-loss");
  // By line the cost is 1 x 20 + 2 x 31.5 + 3 x 20 = 143. The four pieces of "gone" match neither
  // a product nor a variant and add nothing.
  EXPECT_EQ(profit["costOfGoodsSold"], 20 + 2 * 31.5 + 3 * 20);
  // The profit starts from the order's total of 100, not from the lines, which would add up to
  // 330. It comes to 100 - 143 = -43, so a loss is reported as a negative number.
  EXPECT_EQ(profit["grossProfit"], 100 - (20 + 2 * 31.5 + 3 * 20));
}

TEST_F(SalesReports, EmptyStoreAnswersNegativeZeroProfitAndTheWholeDashboard) {
  TestResponse profit = send("GET", "/api/reports/profit-loss");
  ASSERT_EQ(profit.status, 200u);
  // Compared as text because -0.0 and 0.0 are equal as numbers: only the bytes show the sign, and
  // only they tell the integer 0 of expenses from 0.0.
  EXPECT_EQ(profit.body,
            R"({"costOfGoodsReturned":0.0,"costOfGoodsSold":0.0,"expenses":0,"grossProfit":-0.0,)"
            R"("netProfit":-0.0,"refundsExcludingTax":0.0,"revenue":-0.0,"salesExcludingTax":-0.0})");

  Json dashboard = get_json("/api/reports/dashboard");
  std::vector<std::string> keys;
  for (const auto& [key, value] : dashboard.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"byLocation", "commissions", "profitLoss", "sales",
                                            "salesBreakdown", "sourceLinks", "topProducts"}));
  EXPECT_EQ(dashboard["sales"]["orderCount"], 0);
  // The dashboard holds the summary twice, alone and inside the breakdown, and the two must agree.
  EXPECT_EQ(dashboard["salesBreakdown"]["summary"], dashboard["sales"]);
  EXPECT_TRUE(dashboard["salesBreakdown"]["orders"].empty());
  EXPECT_TRUE(dashboard["topProducts"].empty());
  EXPECT_TRUE(dashboard["commissions"].empty());
  EXPECT_EQ(dashboard["profitLoss"], json_of(profit));
  EXPECT_EQ(dashboard["sourceLinks"].dump(),
            R"([{"api":"/api/reports/generate?reportType=sales-summary","key":"sales-summary","label":"Sales source rows","reportType":"sales-summary"},)"
            R"({"api":"/api/reports/export/settlements.csv","exportType":"settlements","key":"settlements","label":"Settlement export"},)"
            R"({"api":"/api/reports/export/tax-fbr-summary.csv","exportType":"tax-fbr-summary","key":"tax-fbr-summary","label":"Tax / FBR export","reportType":"tax-fbr-summary"},)"
            R"({"api":"/api/reports/export/inventory-valuation.csv","exportType":"inventory-valuation","key":"inventory-valuation","label":"Inventory valuation export"},)"
            R"({"api":"/api/reports/export/accounts-receivable.csv","exportType":"accounts-receivable","key":"accounts-receivable","label":"AR export"}])");

  Json context = get_json("/api/terminals/context");
  // The locations route and the dashboard must both give the list that the terminal context gives,
  // so a screen that reads any of the three sees the same locations.
  EXPECT_EQ(get_json("/api/reports/locations"), context["locations"]);
  EXPECT_EQ(dashboard["byLocation"], context["locations"]);
}

TEST_F(SalesReports, TopProductsCutsTheRollupWhileTheDashboardKeepsItWhole) {
  store_order("o1", "2024-05-01T08:00:00Z", "60");
  store_order("o2", "2024-05-01T09:00:00Z", "40");
  // Over both orders the amounts are Tea 3 x 10 + 1 x 10 = 40, Cake 20 and Old bun 4 x 2.5 = 10.
  // By quantity Old bun, with 4, would come ahead of Cake, with 1, so the two entries checked
  // below prove that the amount sets the rank.
  store_line("o1", p1_, "Tea", "3", "10");
  store_line("o1", p2_, "Cake", "1", "20");
  store_line("o2", "gone", "Old bun", "4", "2.5");
  store_line("o2", p1_, "Tea", "1", "10");

  Json top = get_json("/api/reports/top-products?top=2");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]["productId"], p1_);
  EXPECT_EQ(top[0]["totalQuantity"], 4.0);
  EXPECT_EQ(top[0]["totalAmount"], 40.0);
  EXPECT_EQ(top[1]["productId"], p2_);
  // Zero is a limit like any other and gives an empty list. It does not mean that no limit was
  // asked for.
  EXPECT_TRUE(get_json("/api/reports/top-products?top=0").empty());
  // A top that is not a number still hides topProducts: the limit of 1 is not used and the three
  // products come back.
  EXPECT_EQ(get_json("/api/reports/top-products?top=abc&topProducts=1").size(), 3u);
  // An empty top counts as absent, so here topProducts=1 does set the limit.
  EXPECT_EQ(get_json("/api/reports/top-products?top=&topProducts=1").size(), 1u);
  // The dashboard pays no heed to top and returns the three products.
  EXPECT_EQ(get_json("/api/reports/dashboard?top=1")["topProducts"].size(), 3u);
  // Paying by a method the orders were not paid with selects nothing.
  EXPECT_TRUE(get_json("/api/reports/top-products?paymentMethod=4").empty());
}

// The route writes its answer from the rows without building the document; what it writes must
// be the document, byte for byte, whatever the rows hold.
TEST_F(SalesReports, TheWrittenAnswerIsTheSummaryDocumentByteForByte) {
  store_order("plain", "2024-05-01T09:00:00Z", "10.125");
  store_order("lined", "2024-05-01T10:00:00Z", "1e300");
  store_order("late", "2024-05-02T10:00:00Z", "7");
  // The name mixes what a JSON writer has to treat differently: quotes, a backslash and a tab that
  // need escapes, and a character outside ASCII.
  store_line("lined", p1_, "Chai \"\u2615\" \\ tab\t", "2.5", "4");
  store_line("lined", "gone", "Old bun", "inf", "2");
  store_line("late", p2_, "Cake", "1", "7");
  // The byte 0xFF cannot occur in UTF-8, so the writer has to replace it exactly as the document's
  // own serialiser does.
  run("UPDATE orders SET external_order_ref = ?1 WHERE id = 'plain'", {std::string("bad \xff byte")});
  run("INSERT INTO payments (id, tenant_id, order_id, method, amount, amount_paid, change_amount, created_at) "
      "VALUES ('pay-1', ?1, 'lined', 1, 1e300, 1e300, 0, 'T')",
      {tenant_id_});
  // A state built by hand on the till's own store folder lets both functions be called directly on
  // the same rows, without a request over HTTP.
  ApiState state;
  state.data_dir = scope_dir_;
  state.industry_code = 1;
  // The three queries cover every order, a range that drops "plain" at 09:00 and keeps the other
  // two, and a cashier who matches nothing, so that the empty lists are compared as well.
  for (const auto& query : std::vector<std::map<std::string, std::string>>{
           {}, {{"from", "2024-05-01T09:30:00Z"}}, {{"cashierId", "nobody"}}}) {
    ApiRequest request;
    request.method = "GET";
    request.query = query;
    // The reference is the document built in full and then serialised. A field added to one of the
    // two paths and not to the other fails here.
    const std::string expected = json_response(200, build_sales_summary(state, request)).body;
    EXPECT_EQ(sales_report_body(state, request), expected) << Json(query).dump();
  }
  TestResponse answer = send("GET", "/api/reports/sales");
  ASSERT_EQ(answer.status, 200u);
  EXPECT_NE(answer.body.find("bad \xEF\xBF\xBD byte"), std::string::npos);  // the stored byte that is not UTF-8
}

}  // namespace
}  // namespace pos
