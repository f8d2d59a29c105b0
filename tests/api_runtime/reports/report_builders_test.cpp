// The report generator's row builders, totals and business block, called in process on orders
// and fiscal rows the tests hand them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/reports/grouped_reports.h"
#include "core/api_runtime/reports/report_document.h"
#include "core/api_runtime/reports/report_generator.h"

namespace pos {
namespace {

// The tests hand small JSON orders and fiscal rows straight to the report builders and compare
// what comes back, with no till or database behind them. Fiscal rows first become an index keyed
// by order id, which the sales and fiscal builders read beside the orders; the finished rows can
// then go to sum_report_totals. JSON equality treats 2 and 2.0 as the same, so the tests compare
// dump() text where a value must be a float. Malformed input is mixed in with good input, because
// the builders must degrade to blanks, zeros or a default label instead of failing.
ApiRequest request_with(std::map<std::string, std::string> query) {
  ApiRequest request;
  request.method = "GET";
  request.query = std::move(query);
  return request;
}

// The name falls back only when it is missing or not text, so an empty tenantName stays empty. The
// other three members are copied whatever their type and are null when absent. A context that is
// not an object counts as having no members, even an array that holds a suitable object.
TEST(ReportDocument, BusinessBlockReadsTheContextsFourMembersElseFallsBack) {
  const Json fallback{{"address", nullptr},
                      {"industry", nullptr},
                      {"name", "POS Business"},
                      {"revenueAuthority", nullptr}};
  struct Case {
    const char* what;
    Json context;
    Json block;
  } cases[] = {
      {"locations and registers only",
       {{"locations", Json::array()}, {"registers", Json::array()}},
       fallback},
      {"a number as the name", {{"tenantName", 5}}, fallback},
      {"an empty name",
       {{"tenantName", ""}},
       {{"address", nullptr}, {"industry", nullptr}, {"name", ""}, {"revenueAuthority", nullptr}}},
      {"not an object", Json::array({{{"tenantName", "Shop"}}}), fallback},
      {"null", Json(), fallback},
      {"every member, of any type",
       {{"tenantName", "Shop"},
        {"industry", 1},
        {"storeAddress", {{"line", "Mall Rd"}}},
        {"revenueAuthority", "FBR"}},
       {{"address", {{"line", "Mall Rd"}}},
        {"industry", 1},
        {"name", "Shop"},
        {"revenueAuthority", "FBR"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(report_business_block(c.context), c.block) << c.what;
}

// A column writes align, total and type only where they are set: the receipt column has just a key
// and a label, while attempts is a right-aligned number without a total flag. The exact text
// matters because an unused member must be absent, not null or false.
TEST(ReportDocument, ColumnsCarryOnlyTheMembersTheyUse) {
  Json columns = report_columns_json(kSalesSummaryColumns);
  ASSERT_EQ(columns.size(), 11u);
  EXPECT_EQ(columns[0].dump(), R"({"key":"receipt","label":"Receipt"})");
  EXPECT_EQ(
      columns[5].dump(),
      R"({"align":"right","key":"subtotalAmount","label":"Subtotal","total":true,"type":"money"})");
  Json fiscal = report_columns_json(kFiscalSummaryColumns);
  ASSERT_EQ(fiscal.size(), 11u);
  EXPECT_EQ(fiscal[4].dump(),
            R"({"align":"right","key":"attempts","label":"Attempts","type":"number"})");
  EXPECT_EQ(report_columns_json(kProductSalesColumns).size(), 5u);
  EXPECT_EQ(report_columns_json(kCustomerPartyColumns).size(), 7u);
  EXPECT_EQ(report_columns_json(kPaymentMethodColumns).size(), 7u);
}

// Values that are not numbers or decimal text add nothing, and neither do rows that are not
// objects. For taxAmount, 1.5 + 2.25 is 3.75 while "abc" and true leave the sum alone.
TEST(ReportTotals, SumNumbersAndDecimalTextsWithoutRounding) {
  const std::string_view keys[] = {"taxAmount", "paymentCount", "missing"};
  Json totals =
      sum_report_totals({Json{{"taxAmount", 1.5}, {"paymentCount", 1}},
                         Json{{"taxAmount", 2.25}, {"paymentCount", 2}}, Json{{"taxAmount", "abc"}},
                         Json{{"taxAmount", true}}, Json(7), Json::array({1})},
                        keys);
  // The sum starts from -0.0, so a key that no row carries stays -0.0. The counts 1 and 2 come out
  // as 3.0, because totals are floats even over whole numbers.
  EXPECT_EQ(totals.dump(), R"({"missing":-0.0,"paymentCount":3.0,"taxAmount":3.75})");

  // Text is read as it stands, without trimming: "12.50" adds 12.5 and " 1" adds nothing.
  const std::string_view amount[] = {"amount"};
  EXPECT_EQ(
      sum_report_totals({Json{{"amount", "12.50"}}, Json{{"amount", " 1"}}}, amount)["amount"],
      12.5);
  // JSON has no infinity, so a total that is not finite becomes null. That covers the text "inf"
  // and two finite values of 1e308 whose sum overflows a double.
  EXPECT_TRUE(sum_report_totals({Json{{"amount", "inf"}}}, amount)["amount"].is_null());
  EXPECT_TRUE(
      sum_report_totals({Json{{"amount", 1e308}}, Json{{"amount", 1e308}}}, amount)["amount"]
          .is_null());
  EXPECT_EQ(sum_report_totals({}, amount).dump(), R"({"amount":-0.0})");
}

// Rows are matched by the exact order id: " o2 " keeps its spaces as a key. Of the two rows for o1
// the later one wins, so its status is 2 and not 1. The number 5 as an id and the bare text "x"
// give no entry, which leaves two.
TEST(FiscalIndex, KeepsTheLastRowOfAnOrderAndDropsRowsWithoutATextOrderId) {
  FiscalInvoiceIndex index = index_fiscal_invoices(
      {Json{{"orderId", "o1"}, {"status", 1}}, Json{{"orderId", 5}}, Json("x"),
       Json{{"orderId", " o2 "}, {"status", 3}}, Json{{"orderId", "o1"}, {"status", 2}}});
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("o1")["status"], 2);
  EXPECT_EQ(index.at(" o2 ")["status"], 3);
}

// Each input gives one output row in the same order, even the bare number 3 at the end, so five
// inputs must give five rows. Customer and invoice number are trimmed, and a blank, null or
// missing customer reads "Walk-in".
TEST(SalesReportRows, FillEachMemberFromTheOrderAndItsFiscalRow) {
  // Status 2 reads "Submitted" and 3 reads "Failed"; the text "9" is accepted as a code without a
  // name of its own and reads "Status 9". No entry is given for o4, which therefore reads "Not
  // submitted".
  FiscalInvoiceIndex index{{"o1", Json{{"fbrInvoiceNumber", " F-1 "}, {"status", 2}}},
                           {"o2", Json{{"status", 3}}},
                           {"o3", Json{{"status", "9"}}}};
  std::vector<Json> rows = build_sales_report_rows(
      {Json{{"id", "o1"},
            {"receiptNumber", "R-1"},
            {"createdAt", "2024-05-01T09:00:00Z"},
            {"registerId", "reg"},
            {"cashierId", "c1"},
            {"customerId", " C1 "},
            {"subtotalAmount", "12.50"},
            {"discountAmount", 1},
            {"taxAmount", 2},
            {"totalAmount", 13.5}},
       Json{{"id", "o2"}, {"customerId", " "}, {"subtotalAmount", "abc"}},
       Json{{"id", "o3"}, {"customerId", nullptr}}, Json{{"id", "o4"}}, Json(3)},
      index);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (Json{{"cashier", "c1"},
                           {"customer", "C1"},
                           {"date", "2024-05-01T09:00:00Z"},
                           {"discountAmount", 1.0},
                           {"fiscalInvoice", "F-1"},
                           {"fiscalStatus", "Submitted"},
                           {"receipt", "R-1"},
                           {"register", "reg"},
                           {"subtotalAmount", 12.5},
                           {"taxAmount", 2.0},
                           {"totalAmount", 13.5}}));
  EXPECT_EQ(rows[0]["subtotalAmount"].dump(), "12.5");
  struct Expect {
    const char* receipt;
    const char* customer;
    const char* status;
  } expected[] = {{"o2", "Walk-in", "Failed"},
                  {"o3", "Walk-in", "Status 9"},
                  {"o4", "Walk-in", "Not submitted"},
                  {"", "Walk-in", "Not submitted"}};
  // rows[0] was compared in full above, so the expectations start at rows[1]. Reading a key of a
  // const row requires that the key exists, so the blanks and zeros must really be present in the
  // row.
  for (size_t i = 0; i < 4; ++i) {
    const Json& row = rows[i + 1];
    EXPECT_EQ(row["receipt"], expected[i].receipt) << i;
    EXPECT_EQ(row["customer"], expected[i].customer) << i;
    EXPECT_EQ(row["fiscalStatus"], expected[i].status) << i;
    EXPECT_EQ(row["fiscalInvoice"], "") << i;
    // An amount that is missing or unreadable, such as "abc" on o2, must be the float 0.0, not
    // null and not the integer 0.
    EXPECT_EQ(row["subtotalAmount"].dump(), "0.0") << i;
    EXPECT_EQ(row["date"], "") << i;
  }
  const std::string_view subtotal[] = {"subtotalAmount"};
  // The built rows already hold numbers, so the four defective orders each add 0.0 and the total
  // is that of o1 alone.
  EXPECT_EQ(sum_report_totals(rows, subtotal)["subtotalAmount"], 12.5);
}

// The null fbrInvoiceNumber of o1 lets INV-7 through, while o2 has both numbers and keeps F-2. The
// status plays no part in that choice: o2 shows its number although it reads "Failed".
TEST(FiscalReportRows, InvoiceNumberFallsBackToTheResponseNumber) {
  FiscalInvoiceIndex index{
      {"o1", Json{{"fbrInvoiceNumber", nullptr},
                  {"responseInvoiceNumber", "INV-7"},
                  {"status", 2},
                  {"attempts", 2},
                  {"submittedAt", "2024-05-01T09:01:00Z"},
                  {"responseCode", "100"},
                  {"responseMessage", "ok"}}},
      {"o2", Json{{"fbrInvoiceNumber", "F-2"}, {"responseInvoiceNumber", "INV-8"}, {"status", 3}}}};
  std::vector<Json> rows =
      build_fiscal_report_rows({Json{{"id", "o1"}, {"receiptNumber", "R-1"}, {"taxAmount", 1.5}},
                                Json{{"id", "o2"}, {"receiptNumber", "R-2"}}, Json{{"id", "o3"}}},
                               index);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Json{{"attempts", 2.0},
                           {"date", ""},
                           {"fiscalStatus", "Submitted"},
                           {"invoiceNumber", "INV-7"},
                           {"receipt", "R-1"},
                           {"responseCode", "100"},
                           {"responseMessage", "ok"},
                           {"submittedAt", "2024-05-01T09:01:00Z"},
                           {"subtotalAmount", 0.0},
                           {"taxAmount", 1.5},
                           {"totalAmount", 0.0}}));
  // The comparison above would also accept the integer 2; the text shows that attempts was turned
  // into a float.
  EXPECT_EQ(rows[0]["attempts"].dump(), "2.0");
  EXPECT_EQ(rows[1]["invoiceNumber"], "F-2");
  EXPECT_EQ(rows[1]["fiscalStatus"], "Failed");
  // An order without a fiscal row still gets a full row, with blank texts and float zeros, so that
  // it shows up as not submitted instead of vanishing from the report.
  EXPECT_EQ(rows[2], (Json{{"attempts", 0.0},
                           {"date", ""},
                           {"fiscalStatus", "Not submitted"},
                           {"invoiceNumber", ""},
                           {"receipt", ""},
                           {"responseCode", ""},
                           {"responseMessage", ""},
                           {"submittedAt", ""},
                           {"subtotalAmount", 0.0},
                           {"taxAmount", 0.0},
                           {"totalAmount", 0.0}}));
}

// Orders group under the trimmed customerId. A missing id, a blank one and an entry that is no
// order at all share the walk-in row, which gives orderCount 3, a total of 10 + 5 = 15.0 and a tax
// of 1.5 read from text.
TEST(CustomerPartyRows, GroupByTheTrimmedCustomerWithWalkInsTogether) {
  std::vector<Json> rows = build_customer_party_rows(
      {Json{{"id", "o1"}, {"totalAmount", 10}, {"taxAmount", "1.5"}},
       Json{{"id", "o2"}, {"customerId", " "}, {"totalAmount", 5}},
       Json{{"id", "o3"}, {"customerId", " C1 "}, {"subtotalAmount", 7}, {"discountAmount", 1}},
       Json("not an order")});
  // The rows are compared as a set, so the test does not fix the order in which customers come
  // out. orderCount stays a whole number while the amounts are floats.
  std::set<std::string> dumped;
  for (const Json& row : rows) dumped.insert(row.dump());
  EXPECT_EQ(
      dumped,
      (std::set<std::string>{
          R"({"customer":"Walk-in customer","discountAmount":0.0,"orderCount":3,"phoneNumber":"","subtotalAmount":0.0,"taxAmount":1.5,"totalAmount":15.0})",
          R"({"customer":"C1","discountAmount":1.0,"orderCount":1,"phoneNumber":"","subtotalAmount":7.0,"taxAmount":0.0,"totalAmount":0.0})"}));
  EXPECT_TRUE(build_customer_party_rows({}).empty());
}

// The tax is taken as JSON so that a test can pass a number or decimal text such as "3".
Json paid_order(const std::string& id, Json tax, Json payments) {
  return Json{{"id", id}, {"taxAmount", std::move(tax)}, {"payments", std::move(payments)}};
}

// Labels come back in row order, so comparing them also checks the sorting.
std::vector<std::string> labels_of(const std::vector<Json>& rows) {
  std::vector<std::string> labels;
  for (const Json& row : rows) labels.push_back(row.value("paymentMethod", ""));
  return labels;
}

// Rows are grouped by method code but sorted by label: codes 2, 1 and 7 come out as Cash, Credit
// card, Store credit. Decimal text "3" counts as code 3, the fraction 1.9 is cut to 1, and a code
// without a name keeps its number, as in "Method 12". 1e30 is held at the largest 64-bit integer
// instead of overflowing.
TEST(PaymentMethodRows, OneRowPerMethodSortedByLabel) {
  struct Case {
    const char* what;
    Json payments;
    std::vector<std::string> labels;
  } cases[] = {
      {"methods 2, 1, 7",
       {{{"method", 2}, {"amount", 1}},
        {{"method", 1}, {"amount", 1}},
        {{"method", 7}, {"amount", 1}}},
       {"Cash", "Credit card", "Store credit"}},
      {"store credit before stripe",
       {{{"method", 6}}, {{"method", 7}}},
       {"Store credit", "Stripe"}},
      {"missing, text, fraction, words",
       {{{"amount", 1}},
        {{"method", "3"}},
        {{"method", 1.9}},
        {{"method", "card"}},
        Json(4),
        {{"method", -2}},
        {{"method", 12}}},
       // -2 is a code of its own, so two rows read "Unspecified".
       {"Cash", "Debit card", "Method 12", "Unspecified", "Unspecified"}},
      {"beyond the 64-bit range",
       {{{"method", 1e30}}, {{"method", "nan"}}},
       {"Method 9223372036854775807", "Unspecified"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labels_of(build_payment_method_rows({paid_order("o", 0, c.payments)}, {})), c.labels)
        << c.what;
  }
  EXPECT_TRUE(build_payment_method_rows({}, {}).empty());
  // Payments that are not an array, an order without payments and an entry that is no order give
  // no row, unlike the sales rows, where such an entry still gives one.
  EXPECT_TRUE(build_payment_method_rows(
                  {Json{{"id", "o"}, {"payments", "x"}}, Json{{"id", "p"}}, Json(1)}, {})
                  .empty());
  // A row without a label compares as empty text and so sorts before "A".
  EXPECT_TRUE(compare_payment_method_rows(Json::object(), Json{{"paymentMethod", "A"}}));
  EXPECT_FALSE(
      compare_payment_method_rows(Json{{"paymentMethod", "b"}}, Json{{"paymentMethod", "B"}}));
}

TEST(PaymentMethodRows, SalesRefundsAndAnOrdersTaxOnce) {
  // Two tenders of one method: the order's tax is counted once in that method.
  std::vector<Json> rows = build_payment_method_rows(
      {paid_order("o1", 17, {{{"method", 1}, {"amount", 100}}, {{"method", 1}, {"amount", -30}}})},
      {});
  ASSERT_EQ(rows.size(), 1u);
  // The sign of the amount decides the side: 100 is a sale, and -30 is a refund shown as a
  // positive 30.0, which leaves a net of 70.0. Both tenders count as payments, but the order
  // counts once.
  EXPECT_EQ(
      rows[0].dump(),
      R"({"netAmount":70.0,"orderCount":1,"paymentCount":2,"paymentMethod":"Cash","refundAmount":30.0,"salesAmount":100.0,"taxAmount":17.0})");

  // An order split over two methods counts in each method's orders, but its tax only once: in
  // the method of its first tender, so the totals carry it once.
  rows = build_payment_method_rows(
      {paid_order("o1", 17, {{{"method", 2}, {"amount", -5}}, {{"method", 1}, {"amount", 60}},
                             {{"method", 2}, {"amount", 40}}})},
      {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(labels_of(rows), (std::vector<std::string>{"Cash", "Credit card"}));
  // The first payment of -5 is passed over because it is not above 0. The first amount above 0 is
  // the 60 in cash, so the cash row takes the whole 17 and the card row takes none.
  EXPECT_EQ(rows[0]["taxAmount"].dump(), "17.0");
  EXPECT_EQ(rows[1]["taxAmount"].dump(), "0.0");
  Json totals = sum_report_totals(rows, kPaymentMethodTotals);
  // The total reads 2.0 for a single order, since it counts in both methods. Only the tax is kept
  // from being repeated.
  EXPECT_EQ(totals["orderCount"].dump(), "2.0");
  EXPECT_EQ(totals["taxAmount"].dump(), "17.0");
  // Nothing above 0: the first payment's method carries it.
  rows = build_payment_method_rows(
      {paid_order("o1", 17, {{{"method", 3}, {"amount", 0}}, {{"method", 1}, {"amount", -5}}})}, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["taxAmount"].dump(), "0.0");
  // The rows are sorted by label, so the debit card row comes second although its payment came
  // first, and its amount of 0 does not stop it from taking the tax.
  EXPECT_EQ(rows[1]["paymentMethod"], "Debit card");
  EXPECT_EQ(rows[1]["taxAmount"].dump(), "17.0");

  // A second order's two cash tenders add its tax once to the cash row.
  rows = build_payment_method_rows(
      {paid_order("o1", 17, {{{"method", 1}, {"amount", 60}}, {{"method", 2}, {"amount", 40}}}),
       paid_order("o2", "3", {{{"method", 1}, {"amount", 10}}, {{"method", 1}, {"amount", 5}}})},
      {});
  ASSERT_EQ(rows.size(), 2u);
  // Cash takes the 17 of o1, whose first tender above 0 is cash, and the 3 of o2, given as text:
  // 20 in all, from two orders and three payments.
  EXPECT_EQ(rows[0]["taxAmount"], 20.0);
  EXPECT_EQ(rows[0]["orderCount"], 2);
  EXPECT_EQ(rows[0]["paymentCount"], 3);
  EXPECT_EQ(
      sum_report_totals(rows, kPaymentMethodTotals).dump(),
      R"({"netAmount":115.0,"orderCount":3.0,"paymentCount":4.0,"refundAmount":0.0,"salesAmount":115.0,"taxAmount":20.0})");
}

// The filter is trimmed and may carry a plus sign, so " +2 " keeps only code 2. A valid code that
// no payment has gives no rows at all, but text that is not a whole number, such as "1.0" or a
// blank, is ignored and both methods stay.
TEST(PaymentMethodRows, OnlyADecimalIntegerFilterDropsTheOtherMethods) {
  const std::vector<Json> orders{
      paid_order("o1", 0, {{{"method", 1}, {"amount", 60}}, {{"method", 2}, {"amount", 40}}})};
  struct Case {
    const char* filter;
    std::vector<std::string> labels;
  } cases[] = {
      {"1", {"Cash"}},
      {" +2 ", {"Credit card"}},
      {"3", {}},
      {"1.0", {"Cash", "Credit card"}},
      {"abc", {"Cash", "Credit card"}},
      {" ", {"Cash", "Credit card"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        labels_of(build_payment_method_rows(orders, request_with({{"paymentMethod", c.filter}}))),
        c.labels)
        << c.filter;
  }
}

}  // namespace
}  // namespace pos
