// The report filter, the product rollup and the top-products count, called in process.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/reports/product_rollup.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/reports_dashboard.h"

namespace pos {
namespace {

ApiRequest request_with(std::map<std::string, std::string> query) {
  ApiRequest request;
  request.method = "GET";
  request.query = std::move(query);
  return request;
}

// Numbers follow a fixed order (register, location, cashier, channel, payment method, from, to),
// whatever the order of the query. ?1 is the tenant and is reused inside the subqueries, so each
// parameter present takes one new number: cashierId with to gives ?2 and ?3. Values are trimmed,
// and a blank one adds no predicate. A time with an offset becomes UTC (23:59:59+05:00 is
// 18:59:59Z), while a bare date or a digits-only text is bound as it came.
TEST(ReportFilter, PredicatesFollowTheParametersPresentNumberedInTableOrder) {
  const std::string base = " WHERE status = 1 AND tenant_id = ?1";
  struct Case {
    std::map<std::string, std::string> query;
    std::string sql;
    // The entry at index n - 1 binds ?n, so a list in another order would filter the wrong columns
    // without an SQL error.
    std::vector<std::string> params;
  } cases[] = {
      {{}, base, {"T"}},
      {{{"registerId", "  "}, {"channel", ""}}, base, {"T"}},
      {{{"cashierId", "c1"}, {"to", "2024-05-01T23:59:59Z"}},
       base + " AND cashier_id = ?2 AND created_at <= ?3",
       {"T", "c1", "2024-05-01T23:59:59Z"}},
      {{{"to", " 2024-05-01T23:59:59Z "}, {"paymentMethod", "1"}, {"registerId", " r1 "},
        {"from", "2024-05-01"}, {"channel", "pos"}, {"cashierId", "c1"}, {"locationId", "l1"}},
       base +
           " AND register_id = ?2 AND register_id IN (SELECT id FROM registers WHERE "
           "location_id = ?3 AND tenant_id = ?1) AND cashier_id = ?4 AND source_channel = ?5 AND "
           "EXISTS (SELECT 1 FROM payments p WHERE p.order_id = orders.id AND p.tenant_id = ?1 "
           "AND p.amount > 0 AND p.method = ?6) AND created_at >= ?7 AND created_at <= ?8",
       {"T", "r1", "l1", "c1", "pos", "1", "2024-05-01", "2024-05-01T23:59:59Z"}},
      // The front end's bounds of one local day reach the store as the stored seconds.
      {{{"from", "2024-05-01T00:00:00.000Z"}, {"to", "2024-05-01T23:59:59.999Z"}},
       base + " AND created_at >= ?2 AND created_at <= ?3",
       {"T", "2024-05-01T00:00:00Z", "2024-05-01T23:59:59Z"}},
      {{{"to", "2024-05-01T23:59:59+05:00"}},
       base + " AND created_at <= ?2",
       {"T", "2024-05-01T18:59:59Z"}},
      {{{"to", "1714608000"}}, base + " AND created_at <= ?2", {"T", "1714608000"}},
  };
  for (const Case& c : cases) {
    ReportFilter filter = report_filter_for(request_with(c.query), "T");
    EXPECT_EQ(filter.sql, c.sql);
    EXPECT_EQ(filter.params, c.params) << c.sql;
  }
}

// The prefix brings its own dot. It has to reach the subquery too, where orders.id becomes o.id,
// because a table given an alias can't be named as orders in that statement.
TEST(ReportFilter, AnAliasQualifiesEveryColumnOfTheOrder) {
  ReportFilter filter = report_filter_for(
      request_with({{"registerId", "r1"}, {"paymentMethod", "2"}}), "T", "o.");
  EXPECT_EQ(filter.sql,
            " WHERE o.status = 1 AND o.tenant_id = ?1 AND o.register_id = ?2 AND EXISTS (SELECT 1 "
            "FROM payments p WHERE p.order_id = o.id AND p.tenant_id = ?1 AND p.amount > 0 AND "
            "p.method = ?3)");
  EXPECT_EQ(filter.params, (std::vector<std::string>{"T", "r1", "2"}));
  EXPECT_EQ(report_filter_params().size(), 7u);
}

Json order_of(Json items) { return Json{{"id", "o"}, {"items", std::move(items)}}; }

TEST(ProductRollup, LinesOfOneProductSumIntoOneRow) {
  // Tea: the amount from the line total and the tax the line total at the stored fraction, to the
  // cent (234 × 0.17 = 39.78); the second line's quantity is a text and its amount unit price ×
  // quantity; its name is dropped.
  std::vector<Json> rows = rollup_product_sales(
      {order_of({{{"productId", "p1"}, {"productName", "Tea"}, {"quantity", 2}, {"unitPrice", 100},
                  {"taxRate", 0.17}, {"lineTotal", 234}}}),
       order_of({{{"productId", " p1 "}, {"productName", "Green tea"}, {"quantity", "2"},
                  {"unitPrice", 100}}})});
  ASSERT_EQ(rows.size(), 1u);
  // The amount is 234 + 2 × 100 = 434 and the quantity 2 + 2 = 4, so the average is 434 / 4 =
  // 108.5, taken from the sums and not from the unit price of 100.
  EXPECT_EQ(rows[0], (Json{{"averageUnitPrice", 108.5}, {"productId", "p1"},
                           {"productName", "Tea"}, {"quantity", 4.0}, {"subtotalAmount", 434.0},
                           {"taxAmount", 39.78}, {"totalAmount", 434.0}, {"totalQuantity", 4.0},
                           {"totalRevenue", 434.0}}));
}

// An unusable member falls to the next key. The id ends at "unknown", the name at the id, the
// quantity at 1, and the amount goes from lineTotal to total to price × quantity: " 2" is refused,
// so qty 5 at price 2 gives 10. Tax is rounded to the cent (0.33 × 0.17 = 0.0561 gives 0.06), and
// a negative rate gives none.
TEST(ProductRollup, ReadsEachMemberThroughItsChainOfKeys) {
  struct Case {
    const char* what;
    Json line;
    std::string id, name;
    double quantity, amount, tax;
  } cases[] = {
      {"not an object", 5, "unknown", "unknown", 1, 0, 0},
      {"no id, blank name", {{"productName", " "}, {"name", "Gum"}, {"price", 3}}, "unknown",
       "Gum", 1, 3, 0},
      {"snake id, catalog name", {{"product_id", "p9"}, {"catalogProductName", "Bun"}}, "p9",
       "Bun", 1, 0, 0},
      {"no name at all", {{"productId", "p8"}, {"qty", 3}, {"total", 12}}, "p8", "p8", 3, 12, 0},
      {"padded quantity text falls to qty", {{"productId", "a"}, {"quantity", " 2"}, {"qty", 5},
                                             {"unitPrice", 2}}, "a", "a", 5, 10, 0},
      {"bad line total falls to total", {{"productId", "b"}, {"lineTotal", "x"}, {"total", "7"},
                                         {"unitPrice", 1}}, "b", "b", 1, 7, 0},
      {"rate on a line total without a price", {{"productId", "c"}, {"taxRate", 0.1}, {"lineTotal", 9}},
       "c", "c", 1, 9, 0.9},
      {"a third of a cent rounds", {{"productId", "e"}, {"taxRate", 0.17}, {"lineTotal", 0.33}},
       "e", "e", 1, 0.33, 0.06},
      {"negative rate", {{"productId", "d"}, {"taxRate", -5}, {"unitPrice", 10}}, "d", "d", 1, 10,
       0},
      {"ids differ in case", {{"productId", "P8"}}, "P8", "P8", 1, 0, 0},
  };
  for (const Case& c : cases) {
    // Json::array is spelled out because bare braces around a single Json value may be taken as a
    // copy of it instead of a list of one.
    std::vector<Json> rows = rollup_product_sales({order_of(Json::array({c.line}))});
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0]["productId"], c.id) << c.what;
    EXPECT_EQ(rows[0]["productName"], c.name) << c.what;
    EXPECT_EQ(rows[0]["quantity"], c.quantity) << c.what;
    EXPECT_EQ(rows[0]["totalAmount"], c.amount) << c.what;
    EXPECT_EQ(rows[0]["taxAmount"], c.tax) << c.what;
  }
  EXPECT_TRUE(rollup_product_sales({}).empty());
  // An order that is no object, or has no array of items, is skipped, whereas a line that is no
  // object still counts as one "unknown" item.
  EXPECT_TRUE(rollup_product_sales({Json(3), Json{{"items", "x"}}, Json::object()}).empty());
}

// The text "inf" is read as a number, so that amount is infinite; sorted as such it would lead the
// list. Counted as zero it ties with "zero" between 10 and -5, and the order within the tie is
// left open, so both rows are looked up by id below.
TEST(ProductRollup, OrdersByTotalWithANonFiniteTotalCountingAsZero) {
  std::vector<Json> rows = rollup_product_sales({order_of(
      {{{"productId", "low"}, {"lineTotal", -5}},
       {{"productId", "inf"}, {"quantity", "inf"}, {"unitPrice", 2}},
       {{"productId", "high"}, {"lineTotal", 10}},
       {{"productId", "zero"}, {"quantity", 0}, {"lineTotal", 0}}})});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["productId"], "high");
  EXPECT_EQ((std::set<std::string>{rows[1]["productId"], rows[2]["productId"]}),
            (std::set<std::string>{"inf", "zero"}));
  EXPECT_EQ(rows[3]["productId"], "low");
  const Json& infinite = rows[1]["productId"] == "inf" ? rows[1] : rows[2];
  for (const char* key : {"quantity", "totalQuantity", "subtotalAmount", "totalAmount",
                          "totalRevenue", "averageUnitPrice"}) {
    EXPECT_TRUE(infinite[key].is_null()) << key;
  }
  EXPECT_EQ(infinite["taxAmount"], 0.0);
  const Json& zero = rows[1]["productId"] == "zero" ? rows[1] : rows[2];
  // A quantity of zero must not reach the division: 0 / 0 would give NaN.
  EXPECT_EQ(zero["averageUnitPrice"], 0.0);
}

// A blank top hands over to topProducts, but a top that holds text which is no count settles on
// ten even when topProducts is valid. Zero is a real answer and not a missing one, and the
// 25-digit number is too large for 64 bits, so it also gives ten.
TEST(TopProducts, CountComesFromTopThenTopProductsElseTen) {
  struct Case {
    std::map<std::string, std::string> query;
    uint64_t count;
  } cases[] = {
      {{}, 10},
      {{{"top", "0"}}, 0},
      {{{"top", "+5"}}, 5},
      {{{"top", " 3 "}}, 3},
      {{{"top", "-1"}}, 10},
      {{{"top", "+"}}, 10},
      {{{"top", "abc"}}, 10},
      {{{"top", "1234567890123456789012345"}}, 10},
      {{{"top", ""}, {"topProducts", "4"}}, 4},
      {{{"top", "7"}, {"topProducts", "4"}}, 7},
      {{{"top", "x"}, {"topProducts", "4"}}, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(top_products_count(request_with(c.query)), c.count)
        << (c.query.count("top") ? c.query.at("top") : "(none)");
  }
}

}  // namespace
}  // namespace pos
