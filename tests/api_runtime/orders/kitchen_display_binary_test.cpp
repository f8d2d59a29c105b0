// The kitchen display and the reads of parked work through the till executable: a restaurant till
// serves the tickets and moves lines, any id the page sends reaching its line; a retail till turns
// the kitchen away and has no parked carts.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/payments/session_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Runs against a till started with 4, the value that gives it the kitchen routes which the retail
// till below refuses.
class RestaurantKitchenTill : public testing_support::SessionTillTest {
 protected:
  void SetUp() override { start_till(4); }
};

TEST_F(RestaurantKitchenTill, TicketsStatusesAndParkedWork) {
  // The order and its lines are written straight into the store, so the test picks their ids
  // itself, including one with a space and a slash.
  run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
      "total_amount, receipt_number, created_at, updated_at) "
      "VALUES ('A', ?1, ?2, 0, 0, 0, 0, 'R-1', '2026-03-01T10:00:00Z', 0)",
      {till_->tenant_id(), register_});
  // A line id the page must percent-encode in the path.
  const std::string line = "line 7/a";
  for (const char* id : {"line 7/a", "line 8"}) {
    run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
        "quantity, line_total, kitchen_station, created_at) "
        "VALUES (?1, ?2, 'A', 'P-1', 'Soup', 3, 1, 3, 2, 0)",
        {id, till_->tenant_id()});
  }

  TestResponse listed = send("GET", "/api/kitchen/tickets?station=2");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  Json tickets = json_of(listed);
  ASSERT_EQ(tickets.size(), 1u) << listed.body;
  EXPECT_EQ(tickets[0]["orderId"], "A");
  EXPECT_EQ(tickets[0]["receiptNumber"], "R-1");
  ASSERT_EQ(tickets[0]["items"].size(), 2u);
  EXPECT_EQ(tickets[0]["items"][0]["orderItemId"], line);
  EXPECT_EQ(tickets[0]["items"][0]["productName"], "Soup");
  // Another station sees no ticket at all, not a ticket with an empty item list.
  EXPECT_EQ(send("GET", "/api/kitchen/tickets?station=3").body, "[]");

  // %20 is the space and %2F the slash. The encoded slash must not split the path into another
  // segment, or the id would never match its line; one affected row shows it was decoded after
  // routing.
  TestResponse moved =
      send("POST", "/api/kitchen/items/line%207%2Fa/status", R"({"status":"ready"})");
  EXPECT_EQ(moved.status, 200u) << moved.body;
  EXPECT_EQ(moved.body, R"({"affected":1})");
  Json stored = rows("SELECT kitchen_status FROM order_items WHERE id = ?1", {line});
  EXPECT_EQ(stored[0]["kitchenStatus"], 3) << stored.dump();

  // An unknown line answers 404 with an empty body, yet still carries the JSON content type.
  TestResponse missing = send("POST", "/api/kitchen/items/nope/status", R"({"status":"ready"})");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(missing.header("Content-Type"), "application/json; charset=utf-8");

  // A bump moves the whole order: both lines count as affected, though one was already ready. Once
  // served, they drop out of the unfiltered ticket list as well.
  TestResponse bumped = send("POST", "/api/kitchen/orders/A/bump", R"({"status":"served"})");
  EXPECT_EQ(bumped.body, R"({"affected":2})");
  EXPECT_EQ(send("GET", "/api/kitchen/tickets").body, "[]");

  // The pad saved by the page reads back as it was sent.
  Json context = json_of(send("GET", "/api/terminals/context"));
  const std::string location = context["locations"][0]["id"];
  const Json pad = {{"version", 1}, {"activeOrderTabId", "tab-1"}, {"orderTabs", Json::array()}};
  const Json save = {{"registerId", register_}, {"locationId", location}, {"state", pad}};
  TestResponse saved = send("PUT", "/api/orderpad/state", save.dump());
  ASSERT_EQ(saved.status, 200u) << saved.body;
  TestResponse read =
      send("GET", "/api/orderpad/state?registerId=" + register_ + "&locationId=" + location);
  ASSERT_EQ(read.status, 200u) << read.body;
  // The whole answer is compared, so an added field would fail here, and updatedAt must be the
  // very value that the save returned.
  EXPECT_EQ(json_of(read), (Json{{"state", pad}, {"updatedAt", json_of(saved)["updatedAt"]}}));

  TestResponse parked = send("POST", "/api/suspendedcarts",
                             Json{{"registerId", register_},
                                  {"payload", {{"items", {{{"name", "Tea"}, {"quantity", 2}}}}}}}
                                 .dump());
  ASSERT_EQ(parked.status, 201u) << parked.body;
  TestResponse carts = send("GET", "/api/suspendedcarts?registerId=" + register_);
  ASSERT_EQ(carts.status, 200u) << carts.body;
  Json listed_carts = json_of(carts);
  ASSERT_EQ(listed_carts.size(), 1u) << carts.body;
  EXPECT_EQ(listed_carts[0]["id"], json_of(parked)["id"]);
  // Checking the size and then the name pins the payload's shape: items must come back as an array
  // holding one object, not as the bare object.
  ASSERT_EQ(listed_carts[0]["payload"]["items"].size(), 1u);
  EXPECT_EQ(listed_carts[0]["payload"]["items"][0]["name"], "Tea");
  // Without a registerId the list is refused rather than returned for every register.
  EXPECT_EQ(send("GET", "/api/suspendedcarts").status, 400u);
}

// Adds no set-up of its own, so it runs on the till that the base fixture starts by default.
class RetailKitchenTill : public testing_support::SessionTillTest {};

TEST_F(RetailKitchenTill, TheKitchenIsRestaurantOnlyAndNoCartIsParked) {
  // Each std::pair deduces two const char* members, so paths of different lengths still form one
  // list type. Nothing here creates order A or line a1; a 403 instead of a 404 shows that the
  // route is refused before any lookup.
  for (const auto& [method, path] : {std::pair{"GET", "/api/kitchen/tickets"},
                                     std::pair{"POST", "/api/kitchen/orders/A/bump"},
                                     std::pair{"POST", "/api/kitchen/items/a1/status"}}) {
    TestResponse refused = send(method, path, "{}");
    EXPECT_EQ(refused.status, 403u) << path;
    EXPECT_EQ(json_of(refused)["error"], "desktop_route_not_allowed") << refused.body;
  }
  // Unlike the kitchen routes, this read stays open to a retail till and answers with an empty
  // list.
  TestResponse carts = send("GET", "/api/suspendedcarts?registerId=" + register_);
  EXPECT_EQ(carts.status, 200u);
  EXPECT_EQ(carts.body, "[]");
}

}  // namespace
}  // namespace pos
