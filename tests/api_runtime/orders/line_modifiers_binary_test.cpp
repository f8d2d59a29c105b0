// A dish's add-ons through the till executable: the till keeps them with the line under its own
// names and prices, and every reader of the order names them (the order, the register's order
// lists, its receipt, the print payloads, the kitchen tickets), through a first sale and an update
// that replaces the lines.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/payments/session_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

class AddOnTill : public testing_support::SessionTillTest {
 protected:
  Json created(const std::string& method, const std::string& path, const Json& body) {
    TestResponse answer = send(method, path, body.dump());
    EXPECT_TRUE(answer.status == 200u || answer.status == 201u) << path << ": " << answer.body;
    return json_of(answer);
  }

  // A dish at 1000 with its group of two add-ons: butter (120.50) and a free extra spoon.
  void seed_menu() {
    Json context = json_of(send("GET", "/api/terminals/context"));
    const std::string location = context["locations"][0]["id"];
    dish_ = created("POST", "/api/products?locationId=" + location,
                    {{"name", "Chicken Karahi"}, {"sku", "MA-4201"}, {"price", 1000}});
    Json group = created("POST", "/api/modifiers/groups",
                         {{"name", "Extras"}, {"minSelect", 0}, {"maxSelect", 2}});
    const std::string group_path = "/api/modifiers/groups/" + group["id"].get<std::string>();
    TestResponse attached = send("POST", group_path + "/attach/" + dish_["id"].get<std::string>(), "{}");
    EXPECT_LT(attached.status, 300u) << attached.body;
    const std::string at = group_path + "/modifiers";
    butter_ = created("POST", at, {{"name", "Extra butter"}, {"priceDelta", 120.5}});
    spoon_ = created("POST", at, {{"name", "Extra spoon"}, {"priceDelta", 0}});
  }

  // The line as the pad sends it, with names and prices of its own that the till does not take.
  Json karahi_line(double quantity) const {
    return {{"productId", dish_["id"]},
            {"productName", "Chicken Karahi"},
            {"quantity", quantity},
            {"unitPrice", 1000},
            {"lineTotal", quantity * 1120.5},
            {"modifiers",
             {{{"modifierId", butter_["id"]}, {"name", "Free butter"}, {"priceDelta", 0}},
              {{"modifierId", spoon_["id"]}, {"name", "Spoon"}, {"priceDelta", 0}},
              {{"name", "  No onions "}, {"priceDelta", 5}},
              {{"name", ""}}}}};
  }

  static Json names_and_prices(const Json& modifiers) {
    Json out = Json::array();
    for (const Json& modifier : modifiers) out.push_back({modifier["name"], modifier["priceDelta"]});
    return out;
  }

  Json dish_, butter_, spoon_;
};

class RestaurantAddOnTill : public AddOnTill {
 protected:
  void SetUp() override { start_till(4); }
};

TEST_F(RestaurantAddOnTill, EveryReaderOfAnOrderNamesTheTillsOwnAddOns) {
  open(0);
  seed_menu();
  const Json expected = Json::parse(R"([["Extra butter",120.5],["Extra spoon",0.0],["No onions",0.0]])");

  Json order = created("POST", "/api/orders?registerId=" + register_,
                       {{"orderType", 1}, {"items", {karahi_line(1)}}, {"payments", Json::array()}});
  const std::string id = order["id"];
  EXPECT_EQ(names_and_prices(order["items"][0]["modifiers"]), expected) << order.dump();
  EXPECT_EQ(order["items"][0]["modifiers"][0]["modifierId"], butter_["id"]);
  EXPECT_EQ(order["items"][0]["modifiers"][2]["modifierId"], nullptr);
  EXPECT_EQ(order["kitchenTicket"]["items"][0]["modifiers"],
            Json::parse(R"(["Extra butter","Extra spoon","No onions"])"));
  EXPECT_EQ(names_and_prices(order["printReceipt"]["items"][0]["modifiers"]), expected);

  Json read = json_of(send("GET", "/api/orders/" + id));
  EXPECT_EQ(names_and_prices(read["items"][0]["modifiers"]), expected) << read.dump();
  Json receipt = json_of(send("GET", "/api/orders/" + id + "/receipt"));
  EXPECT_EQ(names_and_prices(receipt["items"][0]["modifiers"]), expected) << receipt.dump();
  // The register's lists, which the order pad reopens a tab from, carry them too.
  for (const char* list : {"", "/open"}) {
    Json listed = json_of(send("GET", "/api/orders/register/" + register_ + list));
    ASSERT_EQ(listed.size(), 1u) << list << ": " << listed.dump();
    EXPECT_EQ(names_and_prices(listed[0]["items"][0]["modifiers"]), expected) << list << ": " << listed.dump();
  }
  Json tickets = json_of(send("GET", "/api/kitchen/tickets"));
  ASSERT_EQ(tickets.size(), 1u) << tickets.dump();
  EXPECT_EQ(tickets[0]["items"][0]["modifiers"],
            Json::parse(R"(["Extra butter","Extra spoon","No onions"])"));

  // An update that replaces the lines keeps the new lines' add-ons and none of the old ones.
  Json plain = karahi_line(2);
  plain["modifiers"] = {{{"modifierId", butter_["id"]}}};
  Json updated = created("PUT", "/api/orders/" + id, {{"items", {plain}}});
  EXPECT_EQ(names_and_prices(updated["items"][0]["modifiers"]), Json::parse(R"([["Extra butter",120.5]])"));
  Json reread = json_of(send("GET", "/api/orders/" + id));
  EXPECT_EQ(names_and_prices(reread["items"][0]["modifiers"]), Json::parse(R"([["Extra butter",120.5]])"))
      << reread.dump();
  EXPECT_EQ(rows("SELECT id FROM order_item_modifiers").size(), 1u);
}

TEST_F(AddOnTill, ARetailSaleWithNamedAddOnsIsStoredWithoutThem) {
  open(0);
  Json context = json_of(send("GET", "/api/terminals/context"));
  const std::string location = context["locations"][0]["id"];
  Json lamp = created("POST", "/api/products?locationId=" + location,
                      {{"name", "Lamp"}, {"price", 10}, {"initialStock", 5}});
  Json line = {{"productId", lamp["id"]}, {"quantity", 1}, {"unitPrice", 10}, {"lineTotal", 10},
               {"modifiers", {{{"name", "Gift wrap"}}}}};
  Json order = created("POST", "/api/orders?registerId=" + register_,
                       {{"items", {line}}, {"payments", {{{"method", 1}, {"amount", 10}}}}});
  ASSERT_TRUE(order.contains("id")) << order.dump();
  Json read = json_of(send("GET", "/api/orders/" + order["id"].get<std::string>()));
  EXPECT_FALSE(read["items"][0].contains("modifiers")) << read.dump();
}

}  // namespace
}  // namespace pos
