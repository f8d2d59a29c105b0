// GET /api/reports/generate over HTTP on a retail till whose paid orders, payments and fiscal
// rows the tests write into its store: the document, the six report types and their rows.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/api_runtime/reports/reports_till_fixture.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

class ReportGenerator : public testing_support::ReportsTillTest {
 protected:
  // The invoice numbers come as Json so that a test can pass either a text or nullptr, which is
  // stored as NULL. An empty tenant means the till's own; naming another needs a row in tenants
  // first, as the test with "t2" does. Each record has one attempt.
  void store_fiscal(const std::string& id, const std::string& order_id, const std::string& status,
                    const Json& invoice_number, const Json& response_number,
                    const std::string& tenant = {}) {
    run("INSERT INTO fbr_invoices (id, tenant_id, order_id, status, fbr_invoice_number, "
        "response_invoice_number, attempts, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 0)",
        {id, tenant.empty() ? tenant_id_ : tenant, order_id, status, text_or_null(invoice_number),
         text_or_null(response_number)});
  }
  // A negative amount is money handed back. All payments get the same created_at, so time doesn't
  // tell the tenders of one order apart.
  void store_payment(const std::string& id, const std::string& order_id, const std::string& method,
                     const std::string& amount) {
    run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, 0)",
        {id, tenant_id_, order_id, method, amount});
  }
  static std::optional<std::string> text_or_null(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
  }
  // An empty query is allowed: the target then ends in "?" and the answer is the sales summary.
  Json report(const std::string& query) { return get_json("/api/reports/generate?" + query); }
  static std::vector<Json> rows_of(const Json& document) {
    return document["rows"].get<std::vector<Json>>();
  }
};

TEST_F(ReportGenerator, TheDocumentEchoesFiltersUnderTheBusinessHeading) {
  TestResponse answer = send("GET", "/api/reports/generate?from=%20X%20");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // OrderedJson keeps the members as they were written. Plain Json sorts its keys, so it would
  // hide a change in their order.
  OrderedJson in_written_order = OrderedJson::parse(answer.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : in_written_order.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"business", "columns", "filters", "generatedAt",
                                            "reportType", "rows", "title", "totals"}));
  EXPECT_EQ(in_written_order["business"].dump(),
            R"({"address":null,"industry":1,"name":"Test Shop","revenueAuthority":null})");
  // The echoed value is the trimmed one, and "X" comes back although it is no date. Filters that
  // were not given appear as null instead of being left out.
  EXPECT_EQ(
      in_written_order["filters"].dump(),
      R"({"cashierId":null,"from":"X","locationId":null,"paymentMethod":null,"registerId":null,"to":null})");
  ASSERT_TRUE(in_written_order["generatedAt"].is_string());
  // The moment differs on each run, so only its form is checked: a text of exactly 13 digits,
  // since regex_match has to cover the whole string.
  EXPECT_TRUE(std::regex_match(in_written_order["generatedAt"].get<std::string>(),
                               std::regex("[0-9]{13}")));
  EXPECT_EQ(in_written_order["reportType"], "sales-summary");
}

// A blank or unknown type answers the sales summary instead of an error, and spaces around a known
// type are dropped. A null totals entry means that the case checks just the type, title and empty
// rows.
TEST_F(ReportGenerator, EachReportTypeAnswersItsTitleAndEmptyTotalsWithoutOrders) {
  struct Case {
    const char* query;
    const char* type;
    const char* title;
    const char* totals;
  } cases[] = {
      {"", "sales-summary", "Sales Summary",
       R"({"discountAmount":-0.0,"netAmount":-0.0,"orderCount":0,"refundAmount":0.0,"subtotalAmount":-0.0,"taxAmount":-0.0,"totalAmount":-0.0})"},
      {"reportType=%20%20", "sales-summary", "Sales Summary", nullptr},
      {"reportType=sales-summary", "sales-summary", "Sales Summary", nullptr},
      {"reportType=Sales-Summary", "sales-summary", "Sales Summary", nullptr},
      {"reportType=settlements", "sales-summary", "Sales Summary", nullptr},
      {"reportType=%20daily-closing%20", "daily-closing", "Daily Closing / Z Report",
       R"({"netAmount":-0.0,"orderCount":-0.0,"paymentCount":-0.0,"refundAmount":-0.0,"salesAmount":-0.0,"taxAmount":-0.0})"},
      {"reportType=payment-method-breakdown", "payment-method-breakdown",
       "Payment Method Breakdown", nullptr},
      {"reportType=product-sales", "product-sales", "Product / Item Sales",
       R"({"quantity":-0.0,"subtotalAmount":-0.0,"taxAmount":-0.0,"totalAmount":-0.0})"},
      {"reportType=customer-party", "customer-party", "Customer / Party-wise Report",
       R"({"discountAmount":-0.0,"orderCount":-0.0,"subtotalAmount":-0.0,"taxAmount":-0.0,"totalAmount":-0.0})"},
      {"reportType=tax-fbr-summary", "tax-fbr-summary", "Tax / FBR Invoice Summary",
       R"({"invoiceCount":0,"subtotalAmount":-0.0,"taxAmount":-0.0,"totalAmount":-0.0})"},
  };
  for (const Case& c : cases) {
    Json document = report(c.query);
    EXPECT_EQ(document["reportType"], c.type) << c.query;
    EXPECT_EQ(document["title"], c.title) << c.query;
    EXPECT_EQ(document["rows"], Json::array()) << c.query;
    if (c.totals) {
      // The totals are compared as text because -0.0, 0.0 and 0 are equal as numbers. The text
      // also shows which counts are integers (orderCount in the sales summary) and which are sums
      // of a column in floating point (orderCount in the daily closing).
      EXPECT_EQ(document["totals"].dump(), c.totals) << c.query;
    }
  }
  Json sales = report("");
  ASSERT_EQ(sales["columns"].size(), 11u);
  EXPECT_EQ(sales["columns"][0].dump(), R"({"key":"receipt","label":"Receipt"})");
  EXPECT_EQ(
      sales["columns"][5].dump(),
      R"({"align":"right","key":"subtotalAmount","label":"Subtotal","total":true,"type":"money"})");
  Json fiscal = report("reportType=tax-fbr-summary");
  // A column that isn't summed has no "total" member at all, so its absence is checked and not a
  // false value.
  EXPECT_EQ(fiscal["columns"][4].count("total"), 0u);
  EXPECT_EQ(fiscal["columns"][4]["key"], "attempts");
}

// The orders are a minute apart and the report lists the newest first, so the expected rows run
// backwards from "shared" to "none". Each order has a different kind of record: none, failed, an
// unlisted status, a number found only in the response, and two records for one id.
TEST_F(ReportGenerator, FiscalRowsShowEachOrdersInvoiceRecord) {
  store_order("none", "2024-05-01T09:00:00Z", "10");
  store_order("failed", "2024-05-01T09:01:00Z", "10");
  store_order("odd", "2024-05-01T09:02:00Z", "10");
  store_order("response", "2024-05-01T09:03:00Z", "10");
  store_order("shared", "2024-05-01T09:04:00Z", "10");
  // The order "none" keeps no receipt number, to show how the two reports differ: the fiscal one
  // leaves the receipt empty, the sales one falls back to the order id.
  run("UPDATE orders SET receipt_number = 'R-' || id WHERE id != 'none'");
  store_fiscal("f1", "failed", "3", "F-1", nullptr);
  store_fiscal("f2", "odd", "9", nullptr, nullptr);
  store_fiscal("f3", "response", "2", nullptr, "INV-7");
  // A second tenant's record of the same order id: the statement has no tenant condition, and
  // the row it returns last is the one shown.
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t2', 'Other', "
      "'retail', 0, 0)");
  store_fiscal("f4", "shared", "2", "MINE", nullptr);
  store_fiscal("f5", "shared", "4", "THEIRS", nullptr, "t2");
  // Without an ORDER BY, SQL doesn't settle which of the two "shared" records comes last, so the
  // test asks the store instead of assuming. The ids are listed newest order first, as the report
  // lists its rows.
  std::vector<Json> shared_rows =
      rows("SELECT * FROM fbr_invoices WHERE order_id IN (?1,?2,?3,?4,?5)",
           {"shared", "response", "odd", "failed", "none"});
  std::string last_shared;
  for (const Json& row : shared_rows) {
    // Each match overwrites the one before, which leaves the last record's number.
    if (row["orderId"] == "shared") last_shared = row["fbrInvoiceNumber"];
  }
  // An empty value here would make the expectation below pick "Skipped" for want of a match, and
  // blur the real cause of a failure.
  ASSERT_FALSE(last_shared.empty());

  Json fiscal = report("reportType=tax-fbr-summary");
  std::vector<Json> fiscal_rows = rows_of(fiscal);
  ASSERT_EQ(fiscal_rows.size(), 5u);
  struct Expect {
    std::string receipt, invoice, status;
  } expected[] = {
      {"R-shared", last_shared, last_shared == "MINE" ? "Submitted" : "Skipped"},
      {"R-response", "INV-7", "Submitted"},
      {"R-odd", "", "Status 9"},
      {"R-failed", "F-1", "Failed"},
      {"", "", "Not submitted"},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(fiscal_rows[i]["receipt"], expected[i].receipt) << i;
    EXPECT_EQ(fiscal_rows[i]["invoiceNumber"], expected[i].invoice) << i;
    EXPECT_EQ(fiscal_rows[i]["fiscalStatus"], expected[i].status) << i;
  }
  EXPECT_EQ(fiscal_rows[4]["attempts"].dump(), "0.0");
  EXPECT_EQ(fiscal_rows[3]["attempts"].dump(), "1.0");
  // This agrees with the rows that show an invoice number: shared, response and failed. A failed
  // status doesn't take a row out of the count, while "odd" and "none" have no number to show.
  EXPECT_EQ(fiscal["totals"]["invoiceCount"], 3);
  EXPECT_EQ(fiscal["totals"]["totalAmount"], 50.0);

  Json sales = report("");
  std::vector<Json> sales_rows = rows_of(sales);
  ASSERT_EQ(sales_rows.size(), 5u);
  EXPECT_EQ(sales_rows[4]["receipt"], "none");
  EXPECT_EQ(sales_rows[4]["customer"], "Walk-in");
  EXPECT_EQ(sales_rows[4]["fiscalStatus"], "Not submitted");
  EXPECT_EQ(sales_rows[3]["fiscalInvoice"], "F-1");
  // The order "response" has its number only in the response column. The fiscal report shows it as
  // INV-7, the sales report leaves it empty.
  EXPECT_EQ(sales_rows[1]["fiscalInvoice"], "");
  EXPECT_EQ(sales["totals"]["orderCount"], 5);
  EXPECT_EQ(sales["totals"]["totalAmount"], 50.0);
}

// Three orders cover the cases that grouping by method can get wrong: "split" is paid by two
// methods, "refund" takes in more than its total and gives 30 back, and "card" has a single
// tender.
TEST_F(ReportGenerator, GroupedReportsOverTheFilteredOrders) {
  store_order("split", "2024-05-01T09:00:00Z", "100");
  store_order("refund", "2024-05-01T09:01:00Z", "70");
  store_order("card", "2024-05-01T09:02:00Z", "40");
  run("UPDATE orders SET tax_amount = 17 WHERE id IN ('split', 'refund')");
  run("UPDATE orders SET customer_id = ' C1 ' WHERE id = 'card'");
  store_payment("p1", "split", "1", "60");
  store_payment("p2", "split", "2", "40");
  store_payment("p3", "refund", "1", "100");
  store_payment("p4", "refund", "1", "-30");
  store_payment("p5", "card", "2", "40");

  Json methods = report("reportType=payment-method-breakdown");
  std::vector<Json> method_rows = rows_of(methods);
  ASSERT_EQ(method_rows.size(), 2u);
  // Cash: the split order's 60 and what the refund order's 100 kept of its 70 total (the 30
  // beyond it went back as change), and its -30; each order's tax once, in the method of its
  // first tender, so the split order's tax is not counted again under card.
  EXPECT_EQ(
      method_rows[0].dump(),
      R"({"netAmount":100.0,"orderCount":2,"paymentCount":3,"paymentMethod":"Cash","refundAmount":30.0,"salesAmount":130.0,"taxAmount":34.0})");
  EXPECT_EQ(
      method_rows[1].dump(),
      R"({"netAmount":80.0,"orderCount":2,"paymentCount":2,"paymentMethod":"Credit card","refundAmount":0.0,"salesAmount":80.0,"taxAmount":0.0})");
  // The total adds up the rows, so "split" counts under both methods: 2 + 2 = 4 for three orders.
  // Tax has no such repeat, 17 + 17 = 34.
  EXPECT_EQ(methods["totals"]["orderCount"].dump(), "4.0");
  EXPECT_EQ(methods["totals"]["taxAmount"].dump(), "34.0");
  EXPECT_EQ(methods["totals"]["paymentCount"].dump(), "5.0");

  // "1" keeps the orders with a cash payment and only their cash payments; "1.0" narrows the
  // orders the same way but keeps every payment of them.
  std::vector<Json> cash = rows_of(report("reportType=daily-closing&paymentMethod=1"));
  ASSERT_EQ(cash.size(), 1u);
  EXPECT_EQ(cash[0]["paymentMethod"], "Cash");
  EXPECT_EQ(cash[0]["paymentCount"], 3);
  std::vector<Json> loose = rows_of(report("reportType=daily-closing&paymentMethod=1.0"));
  ASSERT_EQ(loose.size(), 2u);
  EXPECT_EQ(loose[1]["paymentMethod"], "Credit card");
  // This one payment is the 40 of "split". The order "card" has no cash payment, so the filter
  // drops it along with its own 40.
  EXPECT_EQ(loose[1]["paymentCount"], 1);

  // Each row becomes a text of customer, order count and phone, held in a set so that the order of
  // the rows doesn't matter. The two orders without a customer share one row, and ' C1 ' is
  // trimmed.
  std::set<std::string> customers;
  for (const Json& row : rows_of(report("reportType=customer-party"))) {
    customers.insert(row["customer"].get<std::string>() + ":" + row["orderCount"].dump() + ":" +
                     row["phoneNumber"].get<std::string>());
  }
  EXPECT_EQ(customers, (std::set<std::string>{"Walk-in customer:2:", "C1:1:"}));

  store_line("split", p1_, "Tea", "2", "5");
  Json products = report("reportType=product-sales");
  // Only "split" has an item line, so the other two orders add no row.
  ASSERT_EQ(products["rows"].size(), 1u);
  EXPECT_EQ(products["rows"][0]["productName"], "Tea");
  EXPECT_EQ(products["totals"]["quantity"], 2.0);
}

// This test sets up its own till instead of using the fixture, so it has to ask the till for a
// register id and write the order through execute_sql.
TEST(ReportGeneratorIndustries, AHospitalTillShowsEveryOrderNotSubmittedWithoutAWarning) {
  OnboardedTill hospital(7);
  ASSERT_TRUE(hospital.ready());
  TestResponse context = hospital.send("GET", "/api/terminals/context");
  ASSERT_EQ(context.status, 200u);
  const std::string register_id = Json::parse(context.body)["registers"][0]["id"];
  auto stored = execute_sql(
      hospital.scope_dir(),
      "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
      "total_amount, receipt_number, created_at, updated_at) VALUES ('h1', ?1, ?2, 1, 10, 0, 10, "
      "'R-1', '2024-05-01T09:00:00Z', 0)",
      {hospital.tenant_id(), register_id});
  ASSERT_TRUE(stored.ok()) << stored.error().message;

  for (const char* type : {"tax-fbr-summary", "sales-summary"}) {
    TestResponse answer =
        hospital.send("GET", std::string("/api/reports/generate?reportType=") + type);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    Json rows = Json::parse(answer.body)["rows"];
    ASSERT_EQ(rows.size(), 1u) << type;
    EXPECT_EQ(rows[0]["fiscalStatus"], "Not submitted") << type;
  }
  // The logs are read after both requests, so a line tagged [reports] from either one fails the
  // test.
  for (const std::string& line : testing_support::log_lines_under(hospital.env().root())) {
    EXPECT_EQ(line.find("[reports]"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace pos
