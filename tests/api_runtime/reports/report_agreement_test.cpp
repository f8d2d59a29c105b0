// Ten sales rung up through the till (four tax rates, cash and card, a discount, a named
// customer, products with cost prices) and two drawer movements, then every report, the
// dashboards, the z-report and both sales CSVs read against figures this test works out itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/api_runtime/reports/reports_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Money is held in whole cents so that the expected figures add up exactly. The id stays empty
// until SetUp has created the product.
struct Product {
  const char* name;
  int64_t price_cents;
  double rate;  // as the catalog and the sale store it: a fraction
  int64_t cost_cents;
  std::string id;
};

// `product` is an index into products_, not a product id; the per-product maps in Figures use the
// same index.
struct Line {
  size_t product;
  int64_t quantity;
};

// A sale is paid in full with one method. The discount applies to the sale as a whole and is not
// spread over its lines.
struct Sale {
  std::vector<Line> lines;
  int method;  // 1 cash, 2 card
  int64_t discount_cents = 0;
  bool with_customer = false;
};

// Running sums over the sales: subtotal is before tax and discount, and total is subtotal plus tax
// less discount. The product maps hold line amounts before both, so the amounts add up to subtotal
// and not to total.
struct Figures {
  int64_t subtotal = 0;
  int64_t tax = 0;
  int64_t discount = 0;
  int64_t total = 0;
  int64_t cost = 0;
  std::map<int, int64_t> by_method;
  std::map<size_t, int64_t> quantity, amount, product_tax;
};

double major(int64_t cents) { return static_cast<double>(cents) / 100.0; }

// A JSON amount as cents; it must already be whole cents.
int64_t cents_of(const Json& value) {
  // A missing figure arrives as null. It fails here and counts as 0, so the remaining checks still
  // run.
  EXPECT_TRUE(value.is_number()) << value.dump();
  const double scaled = value.is_number() ? value.get<double>() * 100.0 : 0;
  // The tolerance absorbs binary error, as when 129.99 times 100 is not exactly 12999. Half a cent
  // is far outside it: 12.345 scales to 1234.5, which lies 0.5 from a whole number.
  EXPECT_NEAR(scaled, std::round(scaled), 1e-6) << value.dump();
  return std::llround(scaled);
}

// Every number of `value` written with at most two decimals.
void expect_cents_only(const Json& value, const std::string& where) {
  // Integers have no decimals to check. For a float, dump() writes the shortest text that reads
  // back as the same value, so an unrounded sum shows itself: 0.1 + 0.2 prints as
  // 0.30000000000000004.
  if (value.is_number_float()) {
    const std::string text = value.dump();
    const size_t point = text.find('.');
    const size_t exponent = text.find_first_of("eE");
    // A number such as 1e-05 has no point and would pass as having no decimals, so the exponent
    // form is refused first.
    EXPECT_TRUE(exponent == std::string::npos) << where << ": " << text;
    const size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
    EXPECT_LE(decimals, 2u) << where << ": " << text;
  } else if (value.is_structured()) {
    // For an array, items() gives the index as the key, so a failure names its place, as in
    // "sales.combinedItems.0.taxAmount".
    for (const auto& [key, member] : value.items()) expect_cents_only(member, where + "." + key);
  }
}

// The cells of one CSV line as written by the till's CSV writer (every cell quoted).
std::vector<std::string> csv_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote character, and the extra step skips its
      // second half. Thus "a ""b""" reads as a "b".
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  // The last cell has no comma after it, so it is added here. An empty line therefore gives one
  // empty cell.
  cells.push_back(cell);
  return cells;
}

// The CSV as rows keyed by its header.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& body) {
  // Lines are split before quotes are looked at, so no cell may contain a line break.
  std::vector<std::vector<std::string>> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    // A last line without a newline ends at the end of the body. A trailing newline adds no empty
    // row, because start then equals the size.
    if (end == std::string::npos) end = body.size();
    lines.push_back(csv_cells(body.substr(start, end - start)));
    start = end + 1;
  }
  std::vector<std::map<std::string, std::string>> rows;
  // Row 0 is the header. A row shorter than the header simply lacks the later columns, and reading
  // one with at() then throws.
  for (size_t r = 1; r < lines.size(); ++r) {
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < lines[0].size() && c < lines[r].size(); ++c) row[lines[0][c]] = lines[r][c];
    rows.push_back(std::move(row));
  }
  return rows;
}

// One leading apostrophe is skipped, as stod would throw on it; an empty cell makes it throw too.
// Rounding brings 24.79 back to 2479 even if the product falls just below.
int64_t csv_cents(const std::string& cell) {
  const std::string number = !cell.empty() && cell[0] == '\'' ? cell.substr(1) : cell;
  const size_t point = number.find('.');
  EXPECT_TRUE(point == std::string::npos || number.size() - point - 1 <= 2) << cell;
  return std::llround(std::stod(number) * 100.0);
}

// SetUp creates the catalog, drawer session and customer. Each sell() then posts a sale and adds
// it to expected_, and the expect_ helpers compare reports with those sums, so they are meaningful
// only after the last sale.
class ReportAgreement : public testing_support::ReportsTillTest {
 protected:
  void SetUp() override {
    ReportsTillTest::SetUp();
    use_fallback_tax();
    // The loop goes by reference because the new id must be kept in products_. The stock of 100 is
    // well above the most sold of one product, 11 of the juice.
    for (Product& product : products_) {
      product.id = create_product({{"name", product.name},
                                   {"price", major(product.price_cents)},
                                   {"taxRate", product.rate},
                                   {"costPrice", major(product.cost_cents)},
                                   {"initialStock", 100}});
      ASSERT_FALSE(product.id.empty());
    }
    TestResponse opened = send("POST", "/api/registersessions/open",
                               Json{{"registerId", register_}, {"openingFloat", 1000}}.dump());
    ASSERT_EQ(opened.status, 200u) << opened.body;
    // The cash movements are posted under this session id, so the drawer must be open before
    // move_cash() is called.
    session_ = json_of(opened).value("id", "");
    ASSERT_FALSE(session_.empty()) << opened.body;
    me_ = get_json("/api/auth/me");
    TestResponse customer = send("POST", "/api/customers",
                                 Json{{"firstName", "Amna"}, {"lastName", "Raza"}}.dump());
    ASSERT_EQ(customer.status / 100, 2u) << customer.body;
    customer_ = json_of(customer).value("id", "");
  }

  // Rings the sale up and adds what it should come to.
  void sell(const Sale& sale, int n) {
    Json items = Json::array();
    int64_t subtotal = 0, tax = 0;
    for (const Line& line : sale.lines) {
      const Product& product = products_[line.product];
      const int64_t amount = product.price_cents * line.quantity;
      // The sale taxes each line at its rate to the cent; a tie would make the test depend on
      // binary rounding, so the prices are chosen to have none.
      const double exact = product.rate * static_cast<double>(amount);
      // A failed ASSERT here leaves only sell(), not the test that called it, so later mismatches
      // may follow from this one.
      ASSERT_GT(std::abs(exact - std::floor(exact) - 0.5), 1e-6) << product.name;
      // One kettle gives 12999 * 0.16 = 2079.84, so 2080. Rounding must happen per line and not on
      // a sum: the five juice lines come to 297 + 892 + 595 + 297 + 1189 = 3270, while 17 % of
      // their 19239 together would round to 3271.
      const int64_t line_tax = std::llround(exact);
      subtotal += amount;
      tax += line_tax;
      expected_.quantity[line.product] += line.quantity;
      expected_.amount[line.product] += amount;
      expected_.product_tax[line.product] += line_tax;
      expected_.cost += product.cost_cents * line.quantity;
      items.push_back(Json{{"id", product.id},
                           {"productId", product.id},
                           {"productName", product.name},
                           {"quantity", line.quantity},
                           {"unitPrice", major(product.price_cents)},
                           {"lineTotal", major(amount)}});
    }
    // The discount does not lower the tax. In the fifth sale two rice and a kettle make 17957,
    // their tax is 248 + 2080 = 2328, and with 500 off the total is 19785.
    const int64_t total = subtotal + tax - sale.discount_cents;
    expected_.subtotal += subtotal;
    expected_.tax += tax;
    expected_.discount += sale.discount_cents;
    expected_.total += total;
    expected_.by_method[sale.method] += total;
    // The key must differ for each sale, which is why the caller numbers them; ten sales need ten
    // keys.
    Json body{{"idempotencyKey", "agreement-" + std::to_string(n)},
              {"items", std::move(items)},
              {"cashierId", me_.value("id", "")},
              {"payments", Json::array({{{"method", sale.method}, {"amount", major(total)}}})}};
    if (sale.discount_cents > 0) body["discountAmount"] = major(sale.discount_cents);
    if (sale.with_customer) body["customerId"] = customer_;
    TestResponse sold = post_order(body);
    ASSERT_EQ(sold.status, 201u) << sold.body;
    // The till's own total is checked at once, so a pricing difference shows up at the sale that
    // caused it and not only in the reports.
    EXPECT_EQ(cents_of(json_of(sold)["totalAmount"]), total) << "sale " << n;
  }

  // The amount is in currency units, not cents: 120.5 is read back from the z-report as 12050
  // cents.
  void move_cash(int type, double amount, const std::string& reason) {
    TestResponse moved = send("POST", "/api/registersessions/" + session_ + "/cash-movements",
                              Json{{"type", type}, {"amount", amount}, {"reason", reason}}.dump());
    ASSERT_EQ(moved.status, 200u) << moved.body;
  }

  // The count is fixed, so this holds only once all ten sales are in. Gross is the subtotal
  // without tax, while net includes tax and takes off the discount; with no refunds it equals the
  // total. value() with a null default turns a missing key into a failed check, where operator[]
  // on a const Json needs the key to exist.
  void expect_summary(const Json& summary, const std::string& where) {
    EXPECT_EQ(summary["orderCount"], 10) << where;
    EXPECT_EQ(cents_of(summary.value("grossRevenue", Json())), expected_.subtotal) << where;
    EXPECT_EQ(cents_of(summary.value("netRevenue", Json())), expected_.total) << where;
    EXPECT_EQ(cents_of(summary["taxAmount"]), expected_.tax) << where;
    EXPECT_EQ(cents_of(summary["discountAmount"]), expected_.discount) << where;
    EXPECT_EQ(cents_of(summary["totalAmount"]), expected_.total) << where;
  }

  // The product rows against the lines sold: per product and their tax summing to the sales'.
  void expect_products(const Json& rows, const std::string& where) {
    ASSERT_EQ(rows.size(), products_.size()) << where;
    int64_t tax = 0;
    for (const Json& row : rows) {
      // One past the last product means "not found", which the assertion after the search catches.
      size_t index = products_.size();
      for (size_t i = 0; i < products_.size(); ++i) {
        if (row.value("productId", "") == products_[i].id) index = i;
      }
      ASSERT_LT(index, products_.size()) << where << ": " << row.dump();
      EXPECT_EQ(row["quantity"], expected_.quantity[index]) << where << " " << products_[index].name;
      // The row's total is the line amounts before tax and discount, so the 5.00 discount of the
      // fifth sale appears in no product row.
      EXPECT_EQ(cents_of(row["totalAmount"]), expected_.amount[index]) << where;
      EXPECT_EQ(cents_of(row["taxAmount"]), expected_.product_tax[index])
          << where << " " << products_[index].name;
      tax += cents_of(row["taxAmount"]);
    }
    EXPECT_EQ(tax, expected_.tax) << where;
  }

  // In order: name, price, tax rate, cost and the id still to be filled in. A changed price, rate
  // or quantity must keep every line's tax away from half a cent, or sell() fails.
  std::vector<Product> products_{{"Soap", 999, 0.0, 310, {}},
                                 {"Rice", 2479, 0.05, 1240, {}},
                                 {"Kettle", 12999, 0.16, 5525, {}},
                                 {"Juice", 1749, 0.17, 735, {}}};
  Figures expected_;
  std::string session_;
  std::string customer_;
  Json me_;
};

TEST_F(ReportAgreement, TenSalesAgreeAcrossEveryReportTheDashboardsTheZReportAndTheCsvs) {
  // Each entry lists its lines as product index and quantity, then the method, discount and
  // customer flag. Together they come to a subtotal of 105620 cents, tax of 14290 and discount of
  // 500, so 119410 in total.
  const std::vector<Sale> sales = {
      {{{0, 2}, {3, 1}}, 1},          {{{1, 1}}, 2},
      {{{2, 1}, {0, 1}}, 2},          {{{3, 3}}, 1},
      {{{1, 2}, {2, 1}}, 1, 500},     {{{0, 5}}, 2},
      {{{3, 2}, {1, 1}}, 1, 0, true}, {{{2, 2}}, 2},
      {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 1}, {{{3, 4}}, 2},
  };
  for (size_t i = 0; i < sales.size(); ++i) sell(sales[i], static_cast<int>(i + 1));
  // Who rang the sales up, where the till records it: the reports name that user.
  const std::vector<Json> cashiers = rows("SELECT DISTINCT cashier_id FROM orders");
  // DISTINCT also folds nulls into one row, so a till that records no cashier passes here too; the
  // reports are then expected to show an empty name.
  ASSERT_EQ(cashiers.size(), 1u);
  const std::string cashier =
      cashiers[0]["cashierId"].is_string() ? me_["displayName"].get<std::string>() : "";
  // The z-report is expected to list the movements in the order they are made here.
  move_cash(1, 500, "Float top-up");
  move_cash(2, 120.5, "Supplier payout");
  const std::string shop = get_json("/api/terminals/context").value("tenantName", "");
  EXPECT_FALSE(shop.empty());

  // The sales summary.
  const Json sales_report = get_json("/api/reports/sales");
  expect_cents_only(sales_report["summary"], "sales.summary");
  expect_cents_only(sales_report["combinedItems"], "sales.combinedItems");
  expect_summary(sales_report["summary"], "sales");
  expect_products(sales_report["combinedItems"], "sales.combinedItems");

  // The z-report of the register: the same figures, both drawer movements, no refund.
  const Json z = get_json("/api/reports/z-report/" + register_);
  expect_cents_only(z, "z-report");
  expect_summary(z["sales"], "z-report");
  // The opening float of 1000 is not a movement, so only the two made above are listed.
  ASSERT_EQ(z["cashMovements"].size(), 2u) << z.dump();
  EXPECT_EQ(z["cashMovements"][0]["type"], 1);
  EXPECT_EQ(cents_of(z["cashMovements"][0]["amount"]), 50000);
  EXPECT_EQ(z["cashMovements"][0]["reason"], "Float top-up");
  EXPECT_EQ(z["cashMovements"][1]["type"], 2);
  EXPECT_EQ(cents_of(z["cashMovements"][1]["amount"]), 12050);
  EXPECT_EQ(z["cashMovements"][1]["sessionId"], session_);
  EXPECT_EQ(z["refunds"]["refundCount"], 0);

  // Profit and loss, alone and on the reports dashboard: the sales without their tax, the cost of
  // goods from the cost prices.
  const int64_t margin = expected_.total - expected_.tax - expected_.cost;
  const Json profit_loss = get_json("/api/reports/profit-loss");
  expect_cents_only(profit_loss, "profit-loss");
  EXPECT_EQ(cents_of(profit_loss["revenue"]), expected_.total - expected_.tax);
  EXPECT_EQ(cents_of(profit_loss["costOfGoodsSold"]), expected_.cost);
  EXPECT_EQ(cents_of(profit_loss["grossProfit"]), margin);
  const Json dashboard = get_json("/api/reports/dashboard");
  expect_cents_only(dashboard["sales"], "dashboard.sales");
  expect_cents_only(dashboard["topProducts"], "dashboard.topProducts");
  expect_summary(dashboard["sales"], "dashboard");
  // The whole object is compared with the report read alone, which works because nothing is sold
  // or refunded between the two requests.
  EXPECT_EQ(dashboard["profitLoss"], profit_loss);
  expect_products(dashboard["topProducts"], "dashboard.topProducts");

  // The executive dashboard: the sales figure on the channel rows' basis, saying so.
  const Json board = get_json("/api/reports/executive-dashboard");
  expect_cents_only(board["scorecards"], "executive.scorecards");
  expect_cents_only(board["channelPerformance"], "executive.channelPerformance");
  expect_cents_only(board["staffProductivity"], "executive.staffProductivity");
  EXPECT_EQ(board["business"]["name"], shop);
  // The scorecards are read by position, so their order is part of what is checked: daily sales,
  // refunds, gross margin.
  const Json& daily = board["scorecards"][0];
  EXPECT_EQ(daily["key"], "daily-sales");
  EXPECT_NE(daily.value("label", "").find("with tax"), std::string::npos) << daily.dump();
  EXPECT_EQ(cents_of(daily["value"]), expected_.total);
  ASSERT_EQ(board["channelPerformance"].size(), 1u);
  EXPECT_EQ(cents_of(board["channelPerformance"][0]["totalSales"]), expected_.total);
  EXPECT_EQ(board["scorecards"][1]["key"], "refunds");
  EXPECT_EQ(cents_of(board["scorecards"][1]["value"]), 0);
  EXPECT_EQ(board["scorecards"][2]["key"], "gross-margin");
  EXPECT_EQ(cents_of(board["scorecards"][2]["value"]), margin);
  ASSERT_EQ(board["staffProductivity"].size(), 1u);
  // A name can be expected only if the till recorded a cashier; the single row is required either
  // way.
  if (!cashier.empty()) {
    EXPECT_EQ(board["staffProductivity"][0]["staffName"], cashier);
  }

  // The generator's reports.
  const Json summary_doc = get_json("/api/reports/generate?reportType=sales-summary");
  expect_cents_only(summary_doc, "generate.sales-summary");
  EXPECT_EQ(summary_doc["business"]["name"], shop);
  EXPECT_EQ(summary_doc["business"]["industry"], 1);
  const Json& totals = summary_doc["totals"];
  EXPECT_EQ(totals["orderCount"], 10);
  EXPECT_EQ(cents_of(totals["subtotalAmount"]), expected_.subtotal);
  EXPECT_EQ(cents_of(totals["taxAmount"]), expected_.tax);
  EXPECT_EQ(cents_of(totals["discountAmount"]), expected_.discount);
  EXPECT_EQ(cents_of(totals["totalAmount"]), expected_.total);
  // Only the seventh sale names a customer, so exactly one row may carry the name.
  int named_customers = 0;
  for (const Json& row : summary_doc["rows"]) {
    EXPECT_EQ(row["register"], "Main Register") << row.dump();
    EXPECT_EQ(row["cashier"], cashier) << row.dump();
    named_customers += row["customer"] == "Amna Raza" ? 1 : 0;
  }
  EXPECT_EQ(named_customers, 1);

  const Json product_doc = get_json("/api/reports/generate?reportType=product-sales");
  expect_cents_only(product_doc, "generate.product-sales");
  expect_products(product_doc["rows"], "generate.product-sales");
  EXPECT_EQ(cents_of(product_doc["totals"]["taxAmount"]), expected_.tax);
  // This total leaves out tax and discount, so it matches the subtotal of 105620 and not the
  // 119410 of the sales summary.
  EXPECT_EQ(cents_of(product_doc["totals"]["totalAmount"]), expected_.subtotal);

  const Json methods = get_json("/api/reports/generate?reportType=payment-method-breakdown");
  expect_cents_only(methods, "generate.payment-method-breakdown");
  // Cash comes first with 57391 cents although the card took more, 62019, so the rows do not go by
  // falling amount. Together they make the full 119410.
  ASSERT_EQ(methods["rows"].size(), 2u);
  EXPECT_EQ(methods["rows"][0]["paymentMethod"], "Cash");
  EXPECT_EQ(cents_of(methods["rows"][0]["netAmount"]), expected_.by_method[1]);
  EXPECT_EQ(methods["rows"][1]["paymentMethod"], "Credit card");
  EXPECT_EQ(cents_of(methods["rows"][1]["netAmount"]), expected_.by_method[2]);
  EXPECT_EQ(cents_of(methods["totals"]["netAmount"]), expected_.total);

  const Json customers = get_json("/api/reports/generate?reportType=customer-party");
  expect_cents_only(customers, "generate.customer-party");
  EXPECT_EQ(cents_of(customers["totals"]["totalAmount"]), expected_.total);
  // The customer's row is searched for, as its position among the rows is not part of the check.
  bool named = false;
  for (const Json& row : customers["rows"]) named = named || row["customer"] == "Amna Raza";
  EXPECT_TRUE(named) << customers["rows"].dump();

  const Json fiscal = get_json("/api/reports/generate?reportType=tax-fbr-summary");
  expect_cents_only(fiscal, "generate.tax-fbr-summary");
  EXPECT_EQ(cents_of(fiscal["totals"]["taxAmount"]), expected_.tax);

  // Both sales CSVs: one row per sale, the amounts to the cent, summing to the figures.
  TestResponse sales_csv = send("GET", "/api/reports/export/sales-summary.csv");
  ASSERT_EQ(sales_csv.status, 200u) << sales_csv.body;
  // From here on `rows` is this variable and hides the fixture's query function used above for the
  // cashiers.
  std::vector<std::map<std::string, std::string>> rows = csv_rows(sales_csv.body);
  ASSERT_EQ(rows.size(), 10u);
  int64_t subtotal = 0, tax = 0, discount = 0, total = 0;
  for (const auto& row : rows) {
    // at() throws on an unknown column, so the header names are checked along with the sums.
    subtotal += csv_cents(row.at("subtotal_amount"));
    tax += csv_cents(row.at("tax_amount"));
    discount += csv_cents(row.at("discount_amount"));
    total += csv_cents(row.at("total_amount"));
    EXPECT_EQ(row.at("register_id"), register_);
    EXPECT_EQ(row.at("register_name"), "Main Register");
    EXPECT_EQ(row.at("cashier_name"), cashier);
  }
  EXPECT_EQ(subtotal, expected_.subtotal);
  EXPECT_EQ(tax, expected_.tax);
  EXPECT_EQ(discount, expected_.discount);
  EXPECT_EQ(total, expected_.total);

  TestResponse tax_csv = send("GET", "/api/reports/export/tax-fbr-summary.csv");
  ASSERT_EQ(tax_csv.status, 200u) << tax_csv.body;
  rows = csv_rows(tax_csv.body);
  ASSERT_EQ(rows.size(), 10u);
  // Both sums are used again for the second file and must restart at zero, or they would come out
  // doubled.
  tax = 0;
  total = 0;
  for (const auto& row : rows) {
    // This file names its columns in camel case, unlike the snake case of the sales summary, so
    // the keys cannot be shared between the two loops.
    tax += csv_cents(row.at("taxAmount"));
    total += csv_cents(row.at("totalAmount"));
  }
  EXPECT_EQ(tax, expected_.tax);
  EXPECT_EQ(total, expected_.total);
}

}  // namespace
}  // namespace pos
