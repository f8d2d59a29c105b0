// Product receipts and inventory movements: the two history reports over the till's own store.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/api_runtime/reports/product_history.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The two helpers below call the report handlers directly with state_, while send() goes through
// the till itself. The tests use send() for status and exact text, and the helpers for quick
// checks of the filters.
class ProductHistory : public testing_support::ReportsTillTest {
 protected:
  void SetUp() override {
    ReportsTillTest::SetUp();
    // The handlers called directly must read the same store that run(), store_order() and
    // store_line() write, so the state points at the fixture's own directory.
    state_.data_dir = scope_dir_;
    state_.industry_code = 1;
  }

  static ApiRequest request_with(std::map<std::string, std::string> query) {
    ApiRequest request;
    request.method = "GET";
    request.query = std::move(query);
    return request;
  }
  // Only the body is read here, not the status. A body that is not JSON makes parse throw and so
  // fails the test.
  Json receipts(std::map<std::string, std::string> query = {}) {
    return Json::parse(
        get_product_sales_history(state_, request_with(std::move(query)), RouteArgs{}).body);
  }
  Json movements(std::map<std::string, std::string> query = {}) {
    return Json::parse(
        get_inventory_movements_report(state_, request_with(std::move(query)), RouteArgs{}).body);
  }
  // `count` paid orders "bulk-N" of one line each, all created at `created_at`.
  void store_bulk_orders(int count, const std::string& created_at) {
    // The recursive query counts from 1 up to `count`. SQLite sorts an integer before any text, so
    // against a count bound as text the condition would hold for ever; the cast is what ends the
    // recursion.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "cast(?1 AS INTEGER)) INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) SELECT 'bulk-' || i, ?2, ?3, 1, 1, 0, 1, ?4, 0 "
        "FROM n",
        {std::to_string(count), tenant_id_, register_, created_at});
    // Each order gets one line, "bulk-7" the line "bulk-7:line". Inserting in rowid order keeps
    // the lines in the sequence of their orders, which the check for "bulk-203" below relies on.
    run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
        "quantity, line_total, created_at) SELECT id || ':line', tenant_id, id, ?1, 'Tea', 1, 1, "
        "1, 0 FROM orders WHERE id LIKE 'bulk-%' ORDER BY rowid",
        {p1_});
  }
  // One id per row, so an order with two listed lines would appear twice. Comparing with a single
  // id therefore checks the row count as well.
  static std::vector<std::string> orders_of(const Json& rows) {
    std::vector<std::string> ids;
    for (const Json& row : rows) ids.push_back(row["orderId"]);
    return ids;
  }

  ApiState state_;
};

TEST_F(ProductHistory, ReceiptsListPaidLinesNewestFirstUpToTheLimit) {
  store_bulk_orders(203, "2026-03-01T08:00:00Z");
  store_order("late", "2026-03-05T09:00:00Z");
  store_line("late", p1_, "Tea", "3", "2.5");
  store_line("late", p2_, "Cake", "1", "4");
  // The open order (status 0) and the voided one (status 3) are dated after "late", so either
  // would take the first row if it were let in.
  store_order("open", "2026-03-06T09:00:00Z", "10", 0);
  store_line("open", p1_, "Tea", "1", "1");
  store_order("voided", "2026-03-06T09:00:00Z", "10", 3);
  store_line("voided", p1_, "Tea", "1", "1");

  TestResponse answer = send("GET", "/api/reports/product-receipts");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json rows = json_of(answer);
  // There are 203 bulk lines and two of "late", 205 in all, so 200 is the cut made without a
  // limit.
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0].dump(),
            R"({"createdAt":"2026-03-05T09:00:00Z","lineTotal":4.0,"orderId":"late",)"
            R"("productId":")" + p2_ + R"(","productName":"Cake","quantity":1.0,)"
            R"("receiptNumber":"","unitPrice":4.0})");
  EXPECT_EQ(rows[1]["quantity"], 3.0);
  EXPECT_EQ(rows[2]["orderId"], "bulk-203") << "the later-inserted line first at one time";
  for (const Json& row : rows) EXPECT_EQ(row.size(), 8u);

  // Zero is a real limit and gives no rows. A negative, fractional or non-numeric text falls back
  // to 200. The last value is one past the largest 64-bit signed integer and still counts as a
  // huge limit, so all 205 rows come back.
  struct Case {
    std::string limit;
    size_t count;
  } cases[] = {{"0", 0},    {"+5", 5},     {"-5", 200},
               {"abc", 200}, {"5.5", 200}, {"9223372036854775808", 205}};
  for (const Case& c : cases) {
    EXPECT_EQ(receipts({{"limit", c.limit}}).size(), c.count) << c.limit;
  }
}

TEST_F(ProductHistory, ReceiptsNarrowByProductAndInclusiveBoundsWithLineNames) {
  store_order("early", "2026-03-04T09:00:00Z");
  store_line("early", p1_, "Tea", "1", "1");
  // This is the day's last whole second, written without a fraction. Compared as plain text it
  // would sort after "23:59:59.999Z", because '.' comes before 'Z', so the upper bound below holds
  // only if times are compared as times.
  store_order("day", "2026-03-05T23:59:59Z");
  store_line("day", p1_, "", "1", "1");
  // "gone" has no catalog product and the line has no name, so neither source can name it and the
  // row reads "Unnamed item".
  store_line("day", "gone", "", "2", "1");
  store_line("day", p2_, "Cake", "1", "4");

  EXPECT_EQ(orders_of(receipts({{"productId", p1_}, {"from", "2026-03-05T00:00:00.000Z"}})),
            std::vector<std::string>{"day"});
  Json day = receipts({{"from", "2026-03-05T00:00:00.000Z"}, {"to", "2026-03-05T23:59:59.999Z"}});
  ASSERT_EQ(day.size(), 3u);
  EXPECT_EQ(day[1]["productName"], "Unnamed item");
  EXPECT_EQ(day[2]["productName"], "Tea") << "the catalog's name for an empty line name";
  EXPECT_EQ(orders_of(receipts({{"to", "2026-03-04T23:59:59.999Z"}})),
            std::vector<std::string>{"early"});
}

TEST_F(ProductHistory, MovementsListTheNewestThousandWithTheCatalogName) {
  // The count has to start from nothing: exactly 1001 movements must exist for the cut at 1000 to
  // drop just m1.
  run("DELETE FROM inventory_transactions");
  // Movement i is dated i seconds after midnight, so a higher number is newer: 1001 seconds is
  // 00:16:41.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
      "INSERT INTO inventory_transactions (id, tenant_id, location_id, product_id, type, "
      "quantity_change, created_at) SELECT 'm' || i, ?1, ?2, ?3, 1, i, "
      "printf('2026-03-05T%02d:%02d:%02dZ', i / 3600, (i / 60) % 60, i % 60) FROM n",
      {tenant_id_, location_, p1_});
  // The limit of 5 has no effect on this report, which still answers 1000 rows.
  TestResponse answer = send("GET", "/api/reports/inventory-movements?limit=5");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json rows = json_of(answer);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows[0]["id"], "m1001");
  EXPECT_EQ(rows[999]["id"], "m2");
  EXPECT_EQ(rows[0].dump(),
            R"({"createdAt":"2026-03-05T00:16:41Z","createdBy":null,"id":"m1001",)"
            R"("locationId":")" + location_ + R"(","notes":null,"productId":")" + p1_ +
            R"(","productName":"Tea","quantityChange":1001,"reference":null,"sku":"S1","type":1})");

  // A movement recorded under another tenant finds no catalog product of its own.
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t2', 'Other', "
      "'retail', 0, 0)");
  // The row names this till's location and product but the tenant t2. It is still listed, with the
  // product id standing in for the name and no sku.
  run("INSERT INTO inventory_transactions (id, tenant_id, location_id, product_id, type, "
      "quantity_change, created_at) VALUES ('foreign', 't2', ?1, ?2, 2, -1, "
      "'2026-03-06T00:00:00Z')",
      {location_, p1_});
  // The other movements are all dated the day before, so this bound leaves the new one alone.
  Json newest = movements({{"from", "2026-03-06T00:00:00.000Z"}});
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["productName"], p1_);
  EXPECT_EQ(newest[0]["sku"], nullptr);
  EXPECT_EQ(newest[0].size(), 11u);
  EXPECT_EQ(movements({{"locationId", "elsewhere"}}).size(), 0u);
}

}  // namespace
}  // namespace pos
