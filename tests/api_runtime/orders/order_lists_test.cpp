// The order lists of the sales screens over the till's API: limits, order, the time window (its
// last second included), the tenant, open orders, the lines and tenders of each listed order, and
// the returns of an order on a retail and a restaurant till.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The tests write rows with chosen ids, times and statuses straight into the till's store, then
// read them back through the HTTP routes with `list`, so what the routes answer is checked against
// known rows.
class OrderLists : public testing_support::OrderTillTest {
 protected:
  // One `orders` row of the till's register, written directly.
  void write_order(const std::string& id, const std::string& created_at, int status = 0,
                   const std::string& tenant = {}) {
    // The time is bound once and used for both created_at and updated_at. An empty tenant stands
    // for the till's own, so only a test about tenants has to name one. The amounts stay zero
    // because the list tests that use these rows look at ids, order and status.
    run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, 0, ?5, ?5)",
        {id, tenant.empty() ? tenant_id_ : tenant, register_, std::to_string(status),
         created_at});
  }
  // Many orders in one statement: ids "bulk-1".."bulk-<n>", one second apart.
  void write_orders(int n, int status = 0) {
    // The count arrives as text, and SQLite ranks any integer below any text, so without the CAST
    // the condition `i < ?1` would hold forever and the recursion would not end. Row i is stamped
    // 1700000000 + i seconds, which makes "bulk-1" the oldest and "bulk-<n>" the newest.
    run("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < CAST(?1 AS INTEGER)) "
        "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) SELECT 'bulk-' || i, ?2, ?3, ?4, 0, 0, 0, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch'), 0 FROM seq",
        {std::to_string(n), tenant_id_, register_, std::to_string(status)});
  }

  // The suffix goes directly behind the register id, so it can be a query ("?limit=1"), a subpath
  // ("/open") or both. A wrong status or a body that is not an array is recorded as a failure, and
  // an empty array comes back so that callers can still iterate.
  Json list(const std::string& suffix) {
    TestResponse answer = send("GET", "/api/orders/register/" + register_ + suffix);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    Json body = json_of(answer);
    EXPECT_TRUE(body.is_array()) << answer.body;
    return body.is_array() ? body : Json::array();
  }
  // Keeps the order of the answer, so comparing the result with a vector checks membership,
  // sorting and count at once. An order without an id shows up as an empty string instead of being
  // skipped.
  static std::vector<std::string> ids_of(const Json& orders) {
    std::vector<std::string> ids;
    for (const Json& order : orders) ids.push_back(order.value("id", ""));
    return ids;
  }
};

// Writes 510 open orders, more than the largest bound of 500, so that each size seen comes from
// the limit and not from running out of rows.
TEST_F(OrderLists, LimitsAreReadAsDigitsAndBounded) {
  write_orders(510);
  struct Case {
    const char* query;
    size_t register_list;
    size_t open_list;
  };
  // A missing or unreadable limit gives the default, 50 for the register list and 100 for open
  // orders. A readable one is clamped: 0 rises to 1, and 10000 falls to 500 or 200. "%2B7" decodes
  // to "+7" and counts as 7, while "-5" is not clamped to 1 but falls back to the default, as does
  // a number too long to hold.
  const Case cases[] = {
      {"", 50, 100},           {"?limit=0", 1, 1},         {"?limit=10000", 500, 200},
      {"?limit=%2B7", 7, 7},   {"?limit=-5", 50, 100},     {"?limit=abc", 50, 100},
      {"?limit=500", 500, 200}, {"?limit=-1", 50, 100},
      {"?limit=99999999999999999999999", 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Json plain = list(c.query);
    EXPECT_EQ(plain.size(), c.register_list);
    // The summary routes must answer exactly what the full ones do, not merely the same number of
    // orders.
    EXPECT_EQ(list(std::string("/summary") + c.query), plain);
    Json open = list(std::string("/open") + c.query);
    EXPECT_EQ(open.size(), c.open_list);
    EXPECT_EQ(list(std::string("/open/summary") + c.query), open);
  }
  // With a limit of one, the newest of 510 rows can only come back if the sorting happens before
  // the cut.
  EXPECT_EQ(list("?limit=1")[0]["id"], "bulk-510") << "newest first";
}

TEST_F(OrderLists, TheTimeWindowKeepsItsLastSecondAndTheTenantsOwnOrders) {
  write_order("day1", "2024-05-01T12:00:00Z");
  write_order("day2-first", "2024-05-02T00:00:00Z");
  // These two share one time, so their relative place in the answers depends on the tie rule
  // alone.
  write_order("day2-a", "2024-05-02T10:00:00Z");
  write_order("day2-b", "2024-05-02T10:00:00Z");
  write_order("day2-last", "2024-05-02T23:59:59Z");
  write_order("day3", "2024-05-03T00:00:00Z");
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('other-tenant', "
      "'Other', 'retail', 0, 0)");
  // Same register and same time as day2-a and day2-b, so the tenant is the only thing that can
  // keep this row out of the lists.
  write_order("foreign", "2024-05-02T10:00:00Z", 0, "other-tenant");

  EXPECT_EQ(ids_of(list("")), (std::vector<std::string>{"day3", "day2-last", "day2-b", "day2-a",
                                                         "day2-first", "day1"}))
      << "the later-inserted first within one time; another tenant's order left out";
  // Expected for both windows below. In the second, 05:00:00.5 at +05:00 is 00:00:00.5 UTC, yet
  // day2-first at 00:00:00 is still listed, so the fraction of a start bound must be dropped.
  const std::vector<std::string> day2 = {"day2-last", "day2-b", "day2-a", "day2-first"};
  // Stored times have whole seconds. Compared as plain text, "23:59:59.999Z" would sort before
  // "23:59:59Z" because '.' comes before 'Z', and day2-last would be lost.
  EXPECT_EQ(ids_of(list("?startDate=2024-05-02T00:00:00.000Z&endDate=2024-05-02T23:59:59.999Z")),
            day2);
  // The same day as a time with an offset, and bounds with a fraction inside their second.
  EXPECT_EQ(ids_of(list("?startDate=2024-05-02T05:00:00.5%2B05:00&endDate=2024-05-02T23:59:59Z")),
            day2);
  // Either bound may be given alone, which leaves the other side of the window open.
  EXPECT_EQ(ids_of(list("?endDate=2024-05-01T23:59:59.999Z")), (std::vector<std::string>{"day1"}));
  EXPECT_EQ(ids_of(list("?startDate=2024-05-03T00:00:00.000Z")),
            (std::vector<std::string>{"day3"}));
  // Text that is not an ISO time is bound as sent: "2024-05-02" sorts before that day's times.
  EXPECT_EQ(ids_of(list("?endDate=2024-05-02")), (std::vector<std::string>{"day1"}));
  // A number compares as a number, below every stored time text.
  EXPECT_EQ(list("?startDate=1714600000000").size(), 6u);
  // "%20" decodes to a space. A blank start must not filter and a blank limit must give the
  // default of 50, so all six orders return.
  EXPECT_TRUE(list("?startDate=%20%20&limit=%20").size() == 6u) << "blank parameters are absent";
}

TEST_F(OrderLists, OpenOrdersLeaveOutPaidAndVoidedOnes) {
  write_order("open-1", "2024-05-01T10:00:00Z", 0);
  write_order("paid", "2024-05-01T11:00:00Z", 1);
  write_order("voided", "2024-05-01T12:00:00Z", 2);
  write_order("open-2", "2024-05-01T13:00:00Z", 0);
  EXPECT_EQ(ids_of(list("/open")), (std::vector<std::string>{"open-2", "open-1"}));
  // The plain register list does not look at the status, so the paid and the voided order are both
  // in it.
  EXPECT_EQ(ids_of(list("")).size(), 4u);
}

TEST_F(OrderLists, ListedOrdersCarryTheirLinesAndTendersAsOrderViews) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  Json body = tea_and_cake("chk-0000001");
  body["amountPaid"] = 0;
  // The tender of 30 leaves the sale open, which is why the loop below expects it in the open list
  // as well as in the plain one.
  body["payments"] = Json::array({{{"method", 1}, {"amount", 30}}});
  TestResponse created = post_order(body);
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string sold = json_of(created)["id"];
  // Dated far before the sale so that it sorts second, and left without lines or tenders to show
  // how an order with neither is listed.
  write_order("bare", "2000-01-01T00:00:00Z");

  for (const char* suffix : {"", "/open"}) {
    SCOPED_TRACE(suffix);
    Json orders = list(suffix);
    ASSERT_EQ(ids_of(orders), (std::vector<std::string>{sold, "bare"}));
    const Json& order = orders[0];
    ASSERT_EQ(order["items"].size(), 2u);
    EXPECT_EQ(order["items"][0]["catalogProductName"], "Tea");
    EXPECT_EQ(order["items"][0]["sku"], "S1");
    EXPECT_EQ(order["items"][0]["productName"], "Tea");
    EXPECT_EQ(order["items"][1]["catalogProductName"], "Cake");
    EXPECT_EQ(order["items"][1]["sku"], rows("SELECT sku FROM products WHERE id = ?1", {p2_})[0]["sku"]);
    ASSERT_EQ(order["payments"].size(), 1u);
    EXPECT_EQ(order["payments"][0]["amount"], 30);
    EXPECT_TRUE(order["printReceipt"].is_object());
    EXPECT_TRUE(order["kitchenTicket"].is_object());
    // Orders without lines or tenders carry empty arrays, not null or missing members.
    EXPECT_EQ(orders[1]["items"], Json::array());
    EXPECT_EQ(orders[1]["payments"], Json::array());
    EXPECT_TRUE(orders[1]["printReceipt"].is_object());
  }

  // Deleting the product separates the two sources of a line's data: the catalog name and sku are
  // looked up from the product and turn null, while productName is kept with the line itself.
  ASSERT_EQ(send("DELETE", "/api/products/" + p1_).status / 100, 2u);
  Json after = list("");
  ASSERT_EQ(after[0]["items"].size(), 2u) << "the line stays when its product goes";
  EXPECT_TRUE(after[0]["items"][0]["catalogProductName"].is_null());
  EXPECT_TRUE(after[0]["items"][0]["sku"].is_null());
  EXPECT_EQ(after[0]["items"][0]["productName"], "Tea");

  TestResponse returns = send("GET", "/api/returns/orders/" + sold);
  EXPECT_EQ(returns.status, 200u);
  EXPECT_EQ(returns.body, "[]");
}

class RestaurantOrderLists : public testing_support::OrderTillTest {
 protected:
  // Replaces the base SetUp entirely instead of extending it, so this till has only what
  // start_till(4) sets up.
  void SetUp() override { start_till(4); }
};

TEST_F(RestaurantOrderLists, ReturnsOfAnOrderAreAnEmptyListWithoutAReturnsTable) {
  // No such order was written, and the route still answers 200 with an empty list, not 404.
  TestResponse returns = send("GET", "/api/returns/orders/any-order");
  EXPECT_EQ(returns.status, 200u) << returns.body;
  EXPECT_EQ(returns.body, "[]");
}

}  // namespace
}  // namespace pos
