// The executive dashboard's statements, the exception rows and the history reports' builders,
// called in process without a till.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/api_runtime/reports/dashboard_exceptions.h"
#include "core/api_runtime/reports/executive_dashboard.h"
#include "core/api_runtime/reports/product_history.h"
#include "tests/support/settable_clock.h"

namespace pos {
namespace {

constexpr int64_t kPinnedMs = 1772704800000;  // 2026-03-05T10:00:00Z

// Only the method and the query are filled in, since the statement builders are called directly
// and no routing takes place.
ApiRequest request_with(std::map<std::string, std::string> query) {
  ApiRequest request;
  request.method = "GET";
  request.query = std::move(query);
  return request;
}

// The text after the statement's fixed beginning, which ends at `marker`.
std::string tail_after(const std::string& sql, const std::string& marker) {
  size_t at = sql.find(marker);
  // A missing marker gives a text that names it, so the comparison fails with a readable message
  // instead of throwing from substr.
  return at == std::string::npos ? "<" + marker + " missing>" : sql.substr(at + marker.size());
}

// The clock is pinned because the default dead stock cutoff is counted back from the present.
// TearDown hands over an empty function so that the pinned time does not stay behind for later
// tests.
class DashboardStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kPinnedMs); });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
};

// Each breakdown reads its sales and, in a second branch, the refunds of those sales: the same
// filter over the order, its time bounds on when the refund was paid back.
TEST_F(DashboardStatements, BreakdownsNarrowByTheReportFilterOverTheAliasO) {
  // Refunds are payment rows with a negative amount, and the branches below negate them so that
  // they arrive as positive sums. The tenant is ?1 on both the order and the payment.
  const std::string refund_branch =
      " FROM payments p JOIN orders o ON o.id = p.order_id AND o.tenant_id = p.tenant_id WHERE "
      "o.tenant_id = ?1 AND o.status = 1 AND p.tenant_id = ?1 AND p.status = 'refunded' AND "
      "cast(p.amount AS REAL) < 0";
  // The zeros fill the columns that a refund has no value for, since both sides of a UNION ALL
  // need the same number of columns. The staff branch has five, the channel branch four.
  const std::string staff_refunds =
      " UNION ALL SELECT o.cashier_id, 0, 0, -cast(p.amount AS REAL), 0" + refund_branch;
  // The staff list stops at 25 rows, while the channel list below has no limit.
  const std::string staff_end = ") s LEFT JOIN users u ON u.id = s.staffId GROUP BY s.staffId, "
                                "u.display_name ORDER BY totalSales DESC LIMIT 25";
  const std::string channel_refunds =
      " UNION ALL SELECT o.source_channel, 0, 0, -cast(p.amount AS REAL)" + refund_branch;
  const std::string channel_end = ") s GROUP BY s.channel ORDER BY totalSales DESC";
  // The refund predicates repeat the sales predicates with the numbering carried on, and their
  // time bounds move from o.created_at to p.created_at. In the second case register and end time
  // are ?2 and ?3 for the sales, then ?4 and ?5 for the refunds. Values are trimmed, a blank one
  // adds no predicate, and an end time of 23:59:59.999Z is bound as 23:59:59Z.
  struct Case {
    std::map<std::string, std::string> query;
    std::string predicates;
    std::vector<std::string> params;
    std::string refund_predicates;
  } cases[] = {
      {{}, "", {"T"}, ""},
      {{{"registerId", "r1"}, {"to", "2026-03-05T23:59:59.999Z"}},
       " AND o.register_id = ?2 AND o.created_at <= ?3",
       {"T", "r1", "2026-03-05T23:59:59Z"},
       " AND o.register_id = ?4 AND p.created_at <= ?5"},
      {{{"locationId", "L"}},
       " AND o.register_id IN (SELECT id FROM registers WHERE location_id = ?2 AND tenant_id = ?1)",
       {"T", "L"},
       " AND o.register_id IN (SELECT id FROM registers WHERE location_id = ?3 AND tenant_id = ?1)"},
      {{{"paymentMethod", "1"}},
       " AND EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.id AND p.tenant_id = ?1 AND "
       "p.amount > 0 AND p.method = ?2)",
       {"T", "1"},
       " AND EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.id AND p.tenant_id = ?1 AND "
       "p.amount > 0 AND p.method = ?3)"},
      {{{"cashierId", " c1 "}, {"channel", "  "}, {"from", "2026-03-01"}},
       " AND o.cashier_id = ?2 AND o.created_at >= ?3",
       {"T", "c1", "2026-03-01"},
       " AND o.cashier_id = ?4 AND p.created_at >= ?5"},
  };
  for (const Case& c : cases) {
    const ApiRequest request = request_with(c.query);
    // The tenant is shared as ?1, so the second copy starts after it: {"T", "r1", end} becomes
    // {"T", "r1", end, "r1", end}. The order must follow the placeholder numbers in the SQL.
    std::vector<std::string> both = c.params;
    both.insert(both.end(), c.params.begin() + 1, c.params.end());
    ReportStatement staff = staff_rows_statement(request, "T");
    // The first match of this marker lies in the sales branch, because the refund branch reads
    // FROM payments p JOIN orders. The tail therefore covers everything from the sales predicates
    // to the end of the statement.
    EXPECT_EQ(tail_after(staff.sql, "FROM orders o WHERE o.tenant_id = ?1 AND o.status = 1"),
              c.predicates + staff_refunds + c.refund_predicates + staff_end);
    EXPECT_EQ(staff.params, both);
    ReportStatement channels = channel_rows_statement(request, "T");
    EXPECT_EQ(tail_after(channels.sql, "FROM orders o WHERE o.tenant_id = ?1 AND o.status = 1"),
              c.predicates + channel_refunds + c.refund_predicates + channel_end);
    EXPECT_EQ(channels.params, both);

    // The filter builder appends to the text and the parameters it is given. With the tenant
    // already in the list, its first placeholder is ?2.
    std::string sql = "X";
    std::vector<std::string> params{"T"};
    build_dashboard_filter_sql(request, sql, params);
    EXPECT_EQ(sql, "X" + c.predicates);
    EXPECT_EQ(params, c.params);
  }
}

TEST_F(DashboardStatements, SettlementBoundsCompareAsTheBatchesMilliseconds) {
  // Full timestamps are bound as Unix milliseconds in decimal text and keep their fraction:
  // midnight is 1772668800000, and 23:59:59.999 is 86399999 later, 1772755199999. A plain date and
  // a value already in digits pass through unchanged. Location comes before register, and the time
  // bounds come last.
  struct Case {
    std::map<std::string, std::string> query;
    std::string predicates;
    std::vector<std::string> params;
  } cases[] = {
      {{{"from", "2026-03-05T00:00:00.000Z"}, {"to", "2026-03-05T23:59:59.999Z"}},
       " AND opened_at >= ?2 AND opened_at <= ?3",
       {"T", "1772668800000", "1772755199999"}},
      {{{"to", "2026-03-05"}, {"registerId", "r1"}, {"locationId", "L"}},
       " AND location_id = ?2 AND register_id = ?3 AND opened_at <= ?4",
       {"T", "L", "r1", "2026-03-05"}},
      {{{"from", "1772668800000"}}, " AND opened_at >= ?2", {"T", "1772668800000"}},
  };
  for (const Case& c : cases) {
    ReportStatement statement = settlement_counters_statement(request_with(c.query), "T");
    EXPECT_EQ(tail_after(statement.sql, "FROM payment_settlement_batches WHERE tenant_id = ?1"),
              c.predicates);
    EXPECT_EQ(statement.params, c.params);
  }
  ReportStatement stock = stock_counters_statement(request_with({{"locationId", "L"}}), "T");
  EXPECT_EQ(tail_after(stock.sql, "WHERE il.tenant_id = ?1"), " AND il.location_id = ?2");
  EXPECT_EQ(stock.params, (std::vector<std::string>{"T", "L"}));
}

TEST_F(DashboardStatements, DeadStockCutoffIsFromOrNinetyDaysBackNeverBefore1970) {
  // Rows are ranked by stock value, quantity times cost price, and a product without a cost counts
  // as 0. The limit then keeps the 100 largest.
  const std::string fixed_end =
      ") ORDER BY cast(il.quantity AS REAL) * coalesce((SELECT cast(p2.cost_price AS REAL) "
      "FROM products p2 WHERE p2.id = il.product_id), 0) DESC LIMIT 100";
  // Ninety days before the pinned 2026-03-05T10:00:00Z is 2025-12-05T10:00:00Z, with the time of
  // day kept.
  ReportStatement plain = dead_stock_statement(request_with({}), "T");
  EXPECT_EQ(plain.params, (std::vector<std::string>{"T", "2025-12-05T10:00:00Z"}));
  // The marker stops at the question mark, so the tail starts with the placeholder's number: 2
  // here, and 3 once a location has taken ?2.
  EXPECT_EQ(tail_after(plain.sql, "AND o.created_at >= ?"), "2" + fixed_end);
  EXPECT_EQ(plain.sql.find("il.location_id"), std::string::npos);

  ReportStatement located = dead_stock_statement(request_with({{"locationId", "L"}}), "T");
  EXPECT_EQ(located.params, (std::vector<std::string>{"T", "L", "2025-12-05T10:00:00Z"}));
  EXPECT_NE(located.sql.find("cast(il.quantity AS REAL) > 0 AND il.location_id = ?2 AND NOT "
                             "EXISTS"),
            std::string::npos);
  EXPECT_EQ(tail_after(located.sql, "AND o.created_at >= ?"), "3" + fixed_end);

  // A given start replaces the ninety days and loses its fraction. The end of the range adds no
  // parameter.
  ReportStatement ranged = dead_stock_statement(
      request_with({{"from", "2026-03-05T00:00:00.000Z"}, {"to", "2026-03-05T23:59:59.999Z"}}),
      "T");
  EXPECT_EQ(ranged.params, (std::vector<std::string>{"T", "2026-03-05T00:00:00Z"}));

  // Nine days after the epoch, going back ninety would land 81 days before 1970, so the cutoff
  // stops at the epoch itself.
  platform::set_wall_clock_for_tests(
      [] { return platform::ticks_from_unix_ms(9 * 86'400'000); });  // 1970-01-10
  EXPECT_EQ(dead_stock_statement(request_with({}), "T").params,
            (std::vector<std::string>{"T", "1970-01-01T00:00:00Z"}));
}

TEST_F(DashboardStatements, KindsComeInTheirFixedOrderWithTheirLinks) {
  std::vector<std::string> types;
  for (const DashboardExceptionKind& kind : dashboard_exception_kinds()) {
    types.emplace_back(kind.type);
  }
  // Comparing whole vectors checks the order and the count, so a new kind has to be entered here
  // at its place.
  EXPECT_EQ(types, (std::vector<std::string>{
                       "payment-reconciliation", "tax-fbr-health", "low-stock", "dead-stock",
                       "discount-exceptions", "refund-exceptions", "sync-fiscal-failures",
                       "loyalty-liability", "void-exceptions"}));
}

TEST_F(DashboardStatements, ARowBecomesOneEntryWithItsDefaults) {
  // The trimmed sourceId wins over id and also forms the entry's own id after the type. The text
  // amount "2" becomes a number, and the row's status does not appear in the entry.
  const Json full = exception_from_row(
      Json{{"id", "inv-1"}, {"sourceId", "  order-1 "}, {"label", " Rejected "},
           {"sourceName", " R-000123 "}, {"amount", "2"}, {"occurredAt", 1772704800000},
           {"status", 3}},
      "tax-fbr-health", "Tax/FBR submission exception", "fbr_invoice", "/link");
  EXPECT_EQ(full, (Json{{"amount", 2.0},
                        {"description", "Rejected"},
                        {"id", "tax-fbr-health-order-1"},
                        {"occurredAt", 1772704800000},
                        {"severity", "warning"},
                        {"sourceId", "order-1"},
                        {"sourceLink", "/link"},
                        {"sourceName", "R-000123"},
                        {"sourceType", "fbr_invoice"},
                        {"title", "Tax/FBR submission exception"},
                        {"type", "tax-fbr-health"}}));

  // A blank sourceId falls back to id, and a numeric id of 5 is not accepted as text, leaving the
  // source empty and the entry id as "k-". A zero or unreadable amount gives "info", while any
  // other, negative ones included, gives "warning". 1e308 * 10 overflows to infinity, which is
  // written as null but still warns. A blank or numeric label gives way to the title, and an array
  // acts like an empty object.
  struct Case {
    Json row;
    std::string source_id;
    Json amount;
    std::string severity;
    std::string description;
    Json occurred;
  } cases[] = {
      {Json::object(), "", 0.0, "info", "Title", nullptr},
      {Json{{"sourceId", "  "}, {"id", "p1"}, {"label", "  "}, {"amount", "abc"}}, "p1", 0.0,
       "info", "Title", nullptr},
      {Json{{"id", 5}, {"amount", -5}, {"label", 7}, {"occurredAt", "2026-03-05T10:00:00Z"}}, "",
       -5.0, "warning", "Title", "2026-03-05T10:00:00Z"},
      {Json{{"id", "c1"}, {"amount", 1e308 * 10}}, "c1", nullptr, "warning", "Title", nullptr},
      {Json::array(), "", 0.0, "info", "Title", nullptr},
  };
  for (const Case& c : cases) {
    Json entry = exception_from_row(c.row, "k", "Title", "t", "/l");
    EXPECT_EQ(entry["sourceId"], c.source_id) << c.row;
    EXPECT_EQ(entry["id"], "k-" + c.source_id);
    EXPECT_EQ(entry["amount"], c.amount) << c.row;
    EXPECT_EQ(entry["severity"], c.severity) << c.row;
    EXPECT_EQ(entry["description"], c.description) << c.row;
    EXPECT_EQ(entry["occurredAt"], c.occurred) << c.row;
    EXPECT_EQ(entry.size(), 11u);  // sourceName among them
  }
}

TEST_F(DashboardStatements, TheTypeFilterKeepsExactMatchesInOrder) {
  // The last two entries have no type and a numeric type. Neither may match, and neither may make
  // the filter throw.
  const std::vector<Json> list{Json{{"type", "low-stock"}, {"n", 1}}, Json{{"type", "dead-stock"}},
                               Json{{"type", "low-stock"}, {"n", 2}}, Json{{"n", 3}},
                               Json{{"type", 5}}};
  std::vector<Json> kept = list;
  keep_exceptions_of_type(kept, "low-stock");
  EXPECT_EQ(kept, (std::vector<Json>{list[0], list[2]}));
  // An empty type is compared like any other text and so keeps nothing; it does not mean "no
  // filter".
  for (const char* other : {"Low-Stock", "nope", ""}) {
    // The filter edits the list in place, so each round starts from a fresh copy.
    kept = list;
    keep_exceptions_of_type(kept, other);
    EXPECT_TRUE(kept.empty()) << other;
  }
}

// A leading plus is accepted, while a minus, a fraction or a lone sign gives the default of 200.
// Values from 2^63 to 2^64 - 1 still parse as unsigned and are clamped to INT64_MAX.
// 18446744073709551616 is 2^64, no longer fits, and falls back to 200 as unreadable text does.
TEST(ProductHistoryStatements, LimitIsTheUnsignedCountClampedToTheSignedRange) {
  struct Case {
    std::optional<std::string_view> text;
    int64_t limit;
  } cases[] = {{std::nullopt, 200}, {"0", 0}, {"+5", 5}, {"-5", 200}, {"abc", 200},
               {"5.5", 200},        {"+", 200}, {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", INT64_MAX}, {"18446744073709551615", INT64_MAX},
               {"18446744073709551616", 200}};
  for (const Case& c : cases) {
    EXPECT_EQ(product_receipts_limit(c.text), c.limit) << c.text.value_or("<absent>");
  }
}

TEST(ProductHistoryStatements, PredicatesAreNumberedByPresenceAndBoundsAsStoredTimes) {
  // No tenant is bound here, so the first filter present takes ?1. The limit is written into the
  // SQL as the parsed number, "+5" becoming 5, and is not among the parameters. The rowid settles
  // the order of rows with equal times.
  ReportStatement receipts = product_receipts_statement(
      request_with({{"productId", "P"}, {"from", "2026-03-05T00:00:00.000Z"}, {"limit", "+5"}}));
  EXPECT_EQ(tail_after(receipts.sql, "WHERE o.status = 1"),
            " AND oi.product_id = ?1 AND o.created_at >= ?2 ORDER BY o.created_at DESC, oi.rowid "
            "DESC LIMIT 5");
  EXPECT_EQ(receipts.params, (std::vector<std::string>{"P", "2026-03-05T00:00:00Z"}));
  EXPECT_EQ(tail_after(product_receipts_statement(request_with({})).sql, "WHERE o.status = 1"),
            " ORDER BY o.created_at DESC, oi.rowid DESC LIMIT 200");

  // The movements ignore the requested limit of 5 and keep their fixed 1000. The condition 1 = 1
  // lets each predicate begin with AND, whichever filters are present.
  ReportStatement moves = inventory_movements_statement(
      request_with({{"to", "2026-03-05T23:59:59.999Z"}, {"locationId", "L"}, {"limit", "5"}}));
  EXPECT_EQ(tail_after(moves.sql, "WHERE 1 = 1"),
            " AND it.location_id = ?1 AND it.created_at <= ?2 ORDER BY it.created_at DESC, "
            "it.rowid DESC LIMIT 1000");
  EXPECT_EQ(moves.params, (std::vector<std::string>{"L", "2026-03-05T23:59:59Z"}));
}

TEST(ProductHistoryStatements, AReceiptRowKeepsEightKeysWithTheirDefaults) {
  // The dumped text is compared because Json equality treats 3 and 3.0 as the same number, while
  // the text shows that numbers come out as floating point. An empty product name is kept as it
  // is.
  EXPECT_EQ(product_receipt_row(Json{{"createdAt", "2026-03-05T10:00:00Z"},
                                     {"lineTotal", "7.5"},
                                     {"orderId", "o1"},
                                     {"productId", "P"},
                                     {"productName", ""},
                                     {"quantity", 3},
                                     {"receiptNumber", "R-1"},
                                     {"unitPrice", 2.5}})
                .dump(),
            R"({"createdAt":"2026-03-05T10:00:00Z","lineTotal":7.5,"orderId":"o1",)"
            R"("productId":"P","productName":"","quantity":3.0,"receiptNumber":"R-1",)"
            R"("unitPrice":2.5})");
  // Only a name that is not text becomes "Unnamed item". An unreadable quantity defaults to 1.0,
  // whereas the money values default to 0.0, and a null receipt number becomes an empty string.
  EXPECT_EQ(product_receipt_row(Json{{"receiptNumber", nullptr}, {"quantity", "x"},
                                     {"productName", 4}})
                .dump(),
            R"({"createdAt":"","lineTotal":0.0,"orderId":"","productId":"",)"
            R"("productName":"Unnamed item","quantity":1.0,"receiptNumber":"","unitPrice":0.0})");
}

}  // namespace
}  // namespace pos
