// The road of one sale through the till executable itself, as the front end walks it: no sale
// before a register session, a paid sale with its stock taken, its view, and a retried checkout.
#include <gtest/gtest.h>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// A retail till, its first register and store.
struct RetailTill {
  testing_support::OnboardedTill till{1};
  std::string register_id;
  std::string location;

  RetailTill() {
    if (!till.ready()) return;
    Json context = json_of(till.send("GET", "/api/terminals/context"));
    register_id = context["registers"][0]["id"].get<std::string>();
    location = context["locations"][0]["id"].get<std::string>();
  }
  // The id of a product made in the store, empty when the till refused it.
  std::string product(const Json& body) {
    TestResponse made = till.send("POST", "/api/products?locationId=" + location, body.dump());
    EXPECT_EQ(made.status, 201u) << made.body;
    return made.status == 201u ? json_of(made)["id"].get<std::string>() : std::string();
  }
};

TEST(OrderCreationInTheTill, SellsOnceInASessionAndAnswersTheView) {
  RetailTill shop;
  ASSERT_TRUE(shop.till.ready());
  testing_support::OnboardedTill& till = shop.till;
  const std::string& register_id = shop.register_id;
  const std::string tea = shop.product({{"name", "Tea"}, {"price", 50}, {"sku", "S1"}, {"initialStock", 10}});
  ASSERT_FALSE(tea.empty());

  Json sale = {{"idempotencyKey", "chk-0000001"},
               {"items", Json::array({{{"id", tea}, {"productId", tea}, {"productName", "Tea"},
                                       {"quantity", 2}, {"unitPrice", 50}, {"lineTotal", 100}}})},
               {"payments", Json::array({{{"method", 1}, {"amount", 100}}})}};
  const std::string target = "/api/orders?registerId=" + register_id;
  TestResponse refused = till.send("POST", target, sale.dump());
  EXPECT_EQ(refused.status, 409u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "register_session_required");

  ASSERT_EQ(till.send("POST", "/api/registersessions/open", Json{{"registerId", register_id}}.dump())
                .status,
            200u);
  TestResponse sold = till.send("POST", target, sale.dump());
  ASSERT_EQ(sold.status, 201u) << sold.body;
  Json order = json_of(sold);
  EXPECT_EQ(order["status"], 1);
  EXPECT_EQ(order["totalAmount"], 100.0);

  TestResponse fetched = till.send("GET", "/api/orders/" + order["id"].get<std::string>());
  ASSERT_EQ(fetched.status, 200u) << fetched.body;
  EXPECT_EQ(json_of(fetched)["items"][0]["itemCode"], "S1");
  EXPECT_EQ(json_of(fetched)["printReceipt"]["paymentMethodLabel"], "Cash");

  TestResponse replay = till.send("POST", target, sale.dump());
  ASSERT_EQ(replay.status, 201u) << replay.body;
  EXPECT_EQ(json_of(replay)["id"], order["id"]);

  auto stock = query_rows_json(till.scope_dir(),
                               "SELECT quantity FROM inventory_levels WHERE product_id = ?1", {tea});
  ASSERT_TRUE(stock.ok());
  ASSERT_EQ(stock->size(), 1u);
  EXPECT_EQ((*stock)[0]["quantity"], 8);
  auto orders = query_rows_json(till.scope_dir(), "SELECT id FROM orders", {});
  ASSERT_TRUE(orders.ok());
  EXPECT_EQ(orders->size(), 1u);
}

// A line sent without a name, or with a blank one, is stored under its product's own name, so
// the kitchen, the bill and the receipt never print a nameless line; a name sent stays.
TEST(OrderCreationInTheTill, ALineWithoutANameTakesItsProductsOwn) {
  RetailTill shop;
  ASSERT_TRUE(shop.till.ready());
  testing_support::OnboardedTill& till = shop.till;
  const std::string& register_id = shop.register_id;
  const std::string tea = shop.product({{"name", "Green Tea"}, {"price", 50}, {"initialStock", 10}});
  ASSERT_FALSE(tea.empty());
  ASSERT_EQ(till.send("POST", "/api/registersessions/open", Json{{"registerId", register_id}}.dump())
                .status,
            200u);
  Json line = {{"productId", tea}, {"quantity", 1}, {"unitPrice", 50}, {"lineTotal", 50}};
  Json blank = line;
  blank["productName"] = "  ";
  Json named = line;
  named["productName"] = "Tea (large cup)";
  Json sale = {{"items", Json::array({line, blank, named})},
               {"payments", Json::array({{{"method", 1}, {"amount", 150}}})}};
  TestResponse sold = till.send("POST", "/api/orders?registerId=" + register_id, sale.dump());
  ASSERT_EQ(sold.status, 201u) << sold.body;
  Json order = json_of(till.send("GET", "/api/orders/" + json_of(sold)["id"].get<std::string>()));
  std::vector<std::string> names;
  for (const Json& item : order["items"]) names.push_back(item.value("productName", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Green Tea", "Green Tea", "Tea (large cup)"})) << order.dump();
}

}  // namespace
}  // namespace pos
