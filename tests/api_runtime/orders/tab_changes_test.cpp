// A restaurant tab changed while the kitchen cooks it: each unchanged dish keeps its line, its
// kitchen status and its place, more of a started dish is a new dish, the kitchen ticket of the
// change names only what the kitchen has not been told of, a cashier's change keeps the tab's
// service and delivery charges, a cashier's delivery is charged at least the register's set
// charge, and a discount alone totals the tab afresh for whoever may give it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

class TabChanges : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    start_till(4);
    ASSERT_NO_FATAL_FAILURE(open_session());
  }
  TestResponse put(const std::string& order_id, const Json& body) {
    return send("PUT", "/api/orders/" + order_id, body.dump());
  }
  void set_kitchen_status(const std::string& line_id, const char* status) {
    TestResponse set = send("POST", "/api/kitchen/items/" + line_id + "/status",
                            Json{{"status", status}}.dump());
    ASSERT_EQ(set.status, 200u) << set.body;
  }
  // "name x quantity" of each item of the answer's kitchen ticket.
  static std::vector<std::string> ticket_of(const TestResponse& answer) {
    std::vector<std::string> items;
    Json view = Json::parse(answer.body, nullptr, false);
    for (const Json& item : view["kitchenTicket"]["items"]) {
      items.push_back(item["productName"].get<std::string>() + " x" +
                      std::to_string(item["quantity"].get<double>()).substr(0, 3));
    }
    return items;
  }
  // "name quantity status" of each stored line, in the order's line order.
  std::vector<std::string> kitchen_lines(const std::string& order_id) {
    std::vector<std::string> out;
    for (const Json& row : line_rows(order_id)) {
      out.push_back(row["productName"].get<std::string>() + " " + row["quantity"].dump() + " " +
                    row["kitchenStatus"].dump());
    }
    return out;
  }
};

TEST_F(TabChanges, ADishTheKitchenStartedKeepsItsLineAndOnlyNewDishesGoToTheKitchen) {
  const std::string tab = sell(Json::array({line(p1_, "Karahi", 1, 50)}), 0);
  const Json karahi = line_rows(tab)[0];
  ASSERT_NO_FATAL_FAILURE(set_kitchen_status(karahi["id"], "cooking"));

  // The pad sends the stored dish under its stored id and the new one under its product's id.
  Json sent_karahi = line(p1_, "Karahi", 1, 50);
  sent_karahi["id"] = karahi["id"];
  TestResponse added = put(tab, {{"items", Json::array({sent_karahi, line(p2_, "Naan", 1, 40)})}});
  ASSERT_EQ(added.status, 200u) << added.body;
  EXPECT_EQ(kitchen_lines(tab), (std::vector<std::string>{"Karahi 1 2", "Naan 1 1"}));
  EXPECT_EQ(line_rows(tab)[0]["id"], karahi["id"]);
  EXPECT_EQ(line_rows(tab)[0]["rowNumber"], karahi["rowNumber"]);
  EXPECT_EQ(ticket_of(added), (std::vector<std::string>{"Naan x1.0"}));

  // Two Karahi sent as one line under the product's id: the cooking one stays, one more is new.
  Json two_karahi = line(p1_, "Karahi", 2, 50);
  TestResponse more = put(tab, {{"items", Json::array({two_karahi, line(p2_, "Naan", 1, 40)})}});
  ASSERT_EQ(more.status, 200u) << more.body;
  EXPECT_EQ(kitchen_lines(tab), (std::vector<std::string>{"Karahi 1 2", "Naan 1 1", "Karahi 1 1"}));
  EXPECT_EQ(ticket_of(more), (std::vector<std::string>{"Karahi x1.0"}));
  EXPECT_EQ(order_row(tab)["subtotalAmount"], 140);

  // The same tab sent again changes no line and prints nothing; a served dish stays served.
  ASSERT_NO_FATAL_FAILURE(set_kitchen_status(line_rows(tab)[1]["id"], "served"));
  const std::vector<Json> before = line_rows(tab);
  std::vector<Json> again;
  for (const Json& row : before) {
    Json sent = line(row["productId"], row["productName"], row["quantity"].get<double>(),
                     row["unitPrice"].get<double>());
    sent["id"] = row["id"];
    again.push_back(sent);
  }
  TestResponse same = put(tab, {{"items", again}});
  ASSERT_EQ(same.status, 200u) << same.body;
  EXPECT_EQ(line_rows(tab), before);
  EXPECT_TRUE(ticket_of(same).empty());

  // A dish taken off goes; the rest stay as the kitchen left them.
  again.erase(again.begin() + 2);
  ASSERT_EQ(put(tab, {{"items", again}}).status, 200u);
  EXPECT_EQ(kitchen_lines(tab), (std::vector<std::string>{"Karahi 1 2", "Naan 1 4"}));

  TestResponse tickets = send("GET", "/api/kitchen/tickets");
  ASSERT_EQ(tickets.status, 200u) << tickets.body;
  const Json listed = json_of(tickets);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0]["items"].size(), 1u) << "the served Naan is off the display";
  EXPECT_EQ(listed[0]["items"][0]["kitchenStatus"], 2.0);
}

TEST_F(TabChanges, ADishWhoseAddOnsChangeKeepsItsLineAndGoesToTheKitchenAgain) {
  TestResponse group = send("POST", "/api/modifiers/groups", Json{{"name", "Extras"}, {"maxSelect", 2}}.dump());
  ASSERT_LT(group.status, 300u) << group.body;
  const std::string group_id = json_of(group)["id"];
  ASSERT_LT(send("POST", "/api/modifiers/groups/" + group_id + "/attach/" + p1_, "{}").status, 300u);
  TestResponse butter = send("POST", "/api/modifiers/groups/" + group_id + "/modifiers",
                             Json{{"name", "Extra butter"}, {"priceDelta", 10}}.dump());
  ASSERT_LT(butter.status, 300u) << butter.body;
  Json with_butter = line(p1_, "Karahi", 1, 50);
  with_butter["modifiers"] = Json::array({{{"modifierId", json_of(butter)["id"]}, {"name", "Extra butter"}}});
  with_butter["modifierTotal"] = 10;
  with_butter["lineTotal"] = 60;
  const std::string tab = sell(Json::array({with_butter}), 0);
  const Json karahi = line_rows(tab)[0];
  ASSERT_NO_FATAL_FAILURE(set_kitchen_status(karahi["id"], "cooking"));
  ASSERT_EQ(rows("SELECT name FROM order_item_modifiers WHERE order_item_id = ?1", {karahi["id"].get<std::string>()}).size(), 1u);

  Json plain = line(p1_, "Karahi", 1, 50);
  plain["id"] = karahi["id"];
  plain["modifiers"] = Json::array();
  TestResponse changed = put(tab, {{"items", Json::array({plain})}});
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(kitchen_lines(tab), (std::vector<std::string>{"Karahi 1 2"}));
  EXPECT_EQ(line_rows(tab)[0]["id"], karahi["id"]);
  EXPECT_EQ(line_rows(tab)[0]["lineTotal"], 50);
  EXPECT_TRUE(rows("SELECT name FROM order_item_modifiers WHERE order_item_id = ?1", {karahi["id"].get<std::string>()}).empty());
  EXPECT_EQ(ticket_of(changed), (std::vector<std::string>{"Karahi x1.0"}));
  EXPECT_EQ(json_of(changed)["items"][0]["modifiers"], Json::array());
}

TEST_F(TabChanges, ACashiersChangeKeepsTheServiceChargeAndTheTabIsThenPaid) {
  TestResponse opened = post_order({{"items", Json::array({line(p2_, "Naan", 2, 40)})},
                                    {"serviceChargeAmount", 20},
                                    {"orderType", 2}});
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string tab = json_of(opened)["id"];
  ASSERT_EQ(order_row(tab)["totalAmount"], 100);

  // An owner may take the charge off an open tab.
  TestResponse other = post_order({{"items", Json::array({line(p2_, "Naan", 1, 40)})},
                                   {"serviceChargeAmount", 20}});
  ASSERT_EQ(other.status, 201u) << other.body;
  const std::string owner_tab = json_of(other)["id"];
  ASSERT_EQ(put(owner_tab, {{"serviceChargeAmount", 0}}).status, 200u);
  EXPECT_EQ(order_row(owner_tab)["serviceChargeAmount"], 0);

  ASSERT_NO_FATAL_FAILURE(sign_in_as_cashier());

  for (const Json& body : {Json{{"serviceChargeAmount", 0}},
                           Json{{"serviceChargeAmount", 0},
                                {"items", Json::array({line(p2_, "Naan", 3, 40)})}}}) {
    TestResponse changed = put(tab, body);
    ASSERT_EQ(changed.status, 200u) << changed.body;
    EXPECT_EQ(order_row(tab)["serviceChargeAmount"], 20) << body.dump();
  }
  EXPECT_EQ(order_row(tab)["totalAmount"], 140);
  TestResponse paid = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", Json::array({{{"method", 1}, {"amount", 200}}})}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(tab)["status"], 1);
  EXPECT_EQ(order_row(tab)["amountPaid"], 140);
}

TEST_F(TabChanges, ADiscountAloneTotalsTheTabAfreshAndOnlyForWhoeverMayGiveIt) {
  const auto open_tab = [&] {
    TestResponse opened = post_order({{"items", Json::array({line(p2_, "Naan", 2, 40)})},
                                      {"serviceChargeAmount", 20},
                                      {"orderType", 2}});
    EXPECT_EQ(opened.status, 201u) << opened.body;
    return json_of(opened).value("id", "");
  };
  const std::string owner_tab = open_tab();
  const std::string cashier_tab = open_tab();
  ASSERT_EQ(order_row(owner_tab)["totalAmount"], 100);

  // The owner takes 30 off, in either spelling, and the tab comes to 70: paid by exactly that.
  for (const Json& body : {Json{{"discountAmount", 25}}, Json{{"discount", 30}}}) {
    TestResponse discounted = put(owner_tab, body);
    ASSERT_EQ(discounted.status, 200u) << discounted.body;
    EXPECT_EQ(json_of(discounted)["totalAmount"], order_row(owner_tab)["totalAmount"]);
  }
  EXPECT_EQ(order_row(owner_tab)["discountAmount"], 30);
  EXPECT_EQ(order_row(owner_tab)["totalAmount"], 70);
  // A charge taken off is totalled the same way.
  ASSERT_EQ(put(owner_tab, {{"serviceChargeAmount", 10}}).status, 200u);
  EXPECT_EQ(order_row(owner_tab)["totalAmount"], 60);
  TestResponse paid = send("POST", "/api/orders/" + owner_tab + "/payments",
                           Json{{"payments", Json::array({{{"method", 2}, {"amount", 60}}})}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(owner_tab)["status"], 1);
  EXPECT_EQ(order_row(owner_tab)["amountPaid"], 60);

  // A cashier may not: the tab keeps its total and its discount.
  ASSERT_NO_FATAL_FAILURE(sign_in_as_cashier());
  const Json before = order_row(cashier_tab);
  for (const Json& body : {Json{{"discountAmount", 30}}, Json{{"discount", 30}, {"seatLabel", "B"}}}) {
    TestResponse refused = put(cashier_tab, body);
    EXPECT_EQ(refused.status, 403u) << refused.body;
    EXPECT_EQ(json_of(refused).value("error", ""), "permission_required") << refused.body;
  }
  EXPECT_EQ(order_row(cashier_tab), before);
}

TEST_F(TabChanges, ACashierNeitherLowersADeliveryChargeNorSellsADeliveryBelowTheSetCharge) {
  TestResponse set = send("PUT", "/api/settings?registerId=" + register_,
                          Json{{"restaurant", {{"deliveryChargeAmount", 30}}}}.dump());
  ASSERT_EQ(set.status, 200u) << set.body;
  const auto delivery = [&](double charge) {
    return post_order({{"items", Json::array({line(p2_, "Naan", 2, 40)})},
                       {"orderType", 3},
                       {"deliveryChargeAmount", charge}});
  };
  // The owner may charge less, or nothing, and take a tab's charge off.
  TestResponse owners = delivery(0);
  ASSERT_EQ(owners.status, 201u) << owners.body;
  TestResponse opened = delivery(30);
  ASSERT_EQ(opened.status, 201u) << opened.body;
  const std::string owner_tab = json_of(opened)["id"];
  ASSERT_EQ(put(owner_tab, {{"deliveryChargeAmount", 10}}).status, 200u);
  EXPECT_EQ(order_row(owner_tab)["deliveryChargeAmount"], 10);
  EXPECT_EQ(order_row(owner_tab)["totalAmount"], 90);
  TestResponse tab_opened = delivery(30);
  ASSERT_EQ(tab_opened.status, 201u) << tab_opened.body;
  const std::string tab = json_of(tab_opened)["id"];

  ASSERT_NO_FATAL_FAILURE(sign_in_as_cashier());
  // A cashier's change keeps the tab's charge, in either spelling, with lines or without.
  for (const Json& body : {Json{{"deliveryChargeAmount", 0}},
                           Json{{"deliveryCharge", 5}},
                           Json{{"deliveryChargeAmount", 0},
                                {"items", Json::array({line(p2_, "Naan", 3, 40)})}}}) {
    TestResponse changed = put(tab, body);
    ASSERT_EQ(changed.status, 200u) << changed.body;
    EXPECT_EQ(order_row(tab)["deliveryChargeAmount"], 30) << body.dump();
  }
  EXPECT_EQ(order_row(tab)["totalAmount"], 150);

  // A delivery made a takeaway carries no delivery charge; made a delivery again it takes at
  // least the set charge, so the detour gives nothing away.
  TestResponse other_opened = delivery(30);
  ASSERT_EQ(other_opened.status, 201u) << other_opened.body;
  const std::string detour = json_of(other_opened)["id"];
  ASSERT_EQ(put(detour, {{"orderType", 1}, {"deliveryChargeAmount", 0}}).status, 200u);
  EXPECT_EQ(order_row(detour)["deliveryChargeAmount"], 0);
  ASSERT_EQ(put(detour, {{"orderType", 3}, {"deliveryChargeAmount", 0}}).status, 200u);
  EXPECT_EQ(order_row(detour)["deliveryChargeAmount"], 30);
  EXPECT_EQ(order_row(detour)["totalAmount"], 110);
  ASSERT_EQ(put(detour, {{"orderType", 1}, {"deliveryChargeAmount", 0}}).status, 200u);
  ASSERT_EQ(put(detour, {{"orderType", 3}, {"deliveryChargeAmount", 45}}).status, 200u);
  EXPECT_EQ(order_row(detour)["deliveryChargeAmount"], 45);

  // A cashier's new delivery below the set charge is refused and stores nothing; at or above it,
  // or an order that is no delivery, goes through.
  const size_t orders_before = rows("SELECT id FROM orders").size();
  for (double charge : {0.0, 29.98}) {
    expect_error(delivery(charge), 403, "permission_required",
                 "Giving a discount beyond the set limits needs a manager.");
  }
  EXPECT_EQ(rows("SELECT id FROM orders").size(), orders_before);
  for (double charge : {29.996, 30.0, 45.0}) {
    TestResponse sold = delivery(charge);
    EXPECT_EQ(sold.status, 201u) << charge << " " << sold.body;
  }
  TestResponse takeaway = post_order({{"items", Json::array({line(p2_, "Naan", 1, 40)})}, {"orderType", 1}});
  EXPECT_EQ(takeaway.status, 201u) << takeaway.body;

  TestResponse paid = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", Json::array({{{"method", 1}, {"amount", 150}}})}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(tab)["status"], 1);
}

}  // namespace
}  // namespace pos
