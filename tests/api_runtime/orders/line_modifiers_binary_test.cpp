// A dish's add-ons through the till executable: the till keeps them with the line under its own
// names and prices, and every reader of the order names them (the order, the register's order
// lists, its receipt, the print payloads, the kitchen tickets), through a first sale and an update
// that replaces the lines; and every rendering of the receipt prints the lines with their add-ons,
// tenders, change and refunds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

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

  std::string location() {
    return json_of(send("GET", "/api/terminals/context"))["locations"][0]["id"];
  }

  // The text of a PDF as a reader extracts it, lines kept.
  std::string pdf_text(const std::string& pdf) {
    const std::filesystem::path file = till_->env().root() / "receipt.pdf";
    std::ofstream(file, std::ios::binary) << pdf;
    std::string text;
    FILE* pipe = ::popen(("pdftotext -q -layout '" + file.string() + "' - 2>&1").c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << text;
    return text;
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

// The order pad sends an open order's lines back on every act, with the line ids, names and
// prices of the till's last answer (or of its own cart): each update keeps or changes the add-ons
// at the till's own names and prices, and refuses add-ons the dish does not offer as a sale would.
TEST_F(RestaurantAddOnTill, AnUpdateAfterTheSaleKeepsOrChangesItsAddOnsAtTheTillsPrices) {
  open(0);
  seed_menu();
  Json order = created("POST", "/api/orders?registerId=" + register_,
                       {{"orderType", 1}, {"items", {karahi_line(1)}}, {"payments", Json::array()}});
  const std::string id = order["id"];
  const std::string path = "/api/orders/" + id;
  const Json all_three =
      Json::parse(R"([["Extra butter",120.5],["Extra spoon",0.0],["No onions",0.0]])");
  const Json butter = Json::parse(R"([["Extra butter",120.5]])");
  const Json answered_line = order["items"][0];
  Json butter_only = answered_line;
  butter_only["modifiers"] = {
      {{"modifierId", butter_["id"]}, {"name", "Butter (free)"}, {"priceDelta", 0}}};
  butter_only["lineTotal"] = 1120.5;
  Json two_plain = karahi_line(2);
  two_plain.erase("modifiers");
  two_plain["lineTotal"] = 2000;
  Json butter_twice = karahi_line(1);
  butter_twice["modifiers"] = {{{"modifierId", butter_["id"]}}, {{"modifierId", butter_["id"]}}};
  Json foreign = karahi_line(1);
  foreign["modifiers"] = {
      {{"modifierId", "no-such-add-on"}, {"name", "Gold leaf"}, {"priceDelta", 0}}};

  struct Case {
    const char* what;
    Json body;
    unsigned status;
    Json add_ons;  // of the first line after the update (the stored ones when refused)
    double subtotal;
  } cases[] = {
      {"details only", {{"seatLabel", "Counter"}}, 200, all_three, 1120.5},
      {"the till's own answer sent back", {{"items", {answered_line}}}, 200, all_three, 1120.5},
      {"one add-on, under a name and price of the pad's", {{"items", {butter_only}}}, 200, butter,
       1120.5},
      {"an add-on named twice", {{"items", {butter_twice}}}, 400, butter, 1120.5},
      {"an add-on the dish does not offer", {{"items", {foreign}}}, 400, butter, 1120.5},
      {"no add-ons left", {{"items", {two_plain}}}, 200, Json::array(), 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestResponse answer = send("PUT", path, c.body.dump());
    EXPECT_EQ(answer.status, c.status) << answer.body;
    Json read = json_of(send("GET", path));
    ASSERT_EQ(read["items"].size(), 1u) << read.dump();
    EXPECT_EQ(names_and_prices(read["items"][0].value("modifiers", Json::array())), c.add_ons)
        << read.dump();
    EXPECT_DOUBLE_EQ(read["subtotalAmount"].get<double>(), c.subtotal) << read.dump();
    EXPECT_EQ(read["status"], 0) << read.dump();
  }
  EXPECT_EQ(rows("SELECT id FROM order_item_modifiers").size(), 0u);

  // A cancelled order takes no more changes: the pad reads this code to close its tab.
  TestResponse voided = send("POST", path + "/void?reason=Left", "{}");
  ASSERT_EQ(voided.status, 204u) << voided.body;
  TestResponse refused = send("PUT", path, Json{{"items", {karahi_line(1)}}}.dump());
  EXPECT_EQ(refused.status, 409u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "order_voided");
}

// Every rendering the till serves of a sale's receipt prints what the printed receipt does: the
// lines, their add-ons, the money block, the tenders and the change; a refund and a void as such.
TEST_F(RestaurantAddOnTill, EveryReceiptRenderingNamesTheLinesAddOnsTendersAndChange) {
  open(0);
  seed_menu();
  Json cake = created("POST", "/api/products?locationId=" + location(), {{"name", "Kulfi"}, {"price", 150}});
  Json kulfi = {{"productId", cake["id"]}, {"productName", "Kulfi"}, {"quantity", 2},
                {"unitPrice", 150}, {"lineTotal", 300}};
  // 2000 handed over in cash for the 1420.50 the lines come to, as the pad sends a cash tender.
  Json order = created(
      "POST", "/api/orders?registerId=" + register_,
      {{"orderType", 1},
       {"items", {karahi_line(1), kulfi}},
       {"payments", {{{"method", 1}, {"amount", 1420.5}, {"amountPaid", 2000}, {"changeAmount", 579.5}}}}});
  const std::string id = order["id"];
  ASSERT_EQ(json_field_f64(order, "totalAmount"), 1420.5) << order.dump();

  std::map<std::string, std::string> printed;
  for (const char* rendering : {"receipt.escpos", "receipt/html", "receipt.pdf"}) {
    TestResponse answer = send("GET", "/api/orders/" + id + "/" + rendering);
    ASSERT_EQ(answer.status, 200u) << rendering << ": " << answer.body;
    printed[rendering] = answer.body;
  }
  printed["receipt.pdf"] = pdf_text(printed["receipt.pdf"]);
  for (const auto& [rendering, text] : printed) {
    // The sale's particulars, each line with its amount, the add-ons under their line (a free
    // one without a price), the money rows and the tender.
    const std::vector<std::string> pieces = {
        "Receipt:", "Chicken Karahi", "1120.50", "+ Extra butter 120.50", "+ Extra spoon\n",
        "+ No onions\n", "Kulfi", "300.00", "Sales tax", "1420.50", "Cash", "2000.00",
        "Change", "579.50", "Status:", "Paid\n"};
    for (const std::string& piece : pieces) {
      EXPECT_NE(text.find(piece), std::string::npos) << rendering << " lacks " << piece << ":\n" << text;
    }
  }

  Json other = created("POST", "/api/orders?registerId=" + register_,
                       {{"items", {kulfi}}, {"payments", {{{"method", 1}, {"amount", 300}}}}});
  const std::string other_id = other["id"];
  ASSERT_EQ(send("POST", "/api/orders/" + other_id + "/void", R"({"reason":"wrong table"})").status, 204u);
  const std::string voided = send("GET", "/api/orders/" + other_id + "/receipt.escpos").body;
  EXPECT_TRUE(std::regex_search(voided, std::regex("\nStatus: +Void\n"))) << voided;
}

TEST_F(AddOnTill, AReturnPaidBackReadsAsARefundOnTheReceipt) {
  open(0);
  Json lamp = created("POST", "/api/products?locationId=" + location(),
                      {{"name", "Lamp"}, {"price", 150}, {"initialStock", 5}});
  Json line = {{"productId", lamp["id"]}, {"productName", "Lamp"}, {"quantity", 2},
               {"unitPrice", 150}, {"lineTotal", 300}};
  Json order = created("POST", "/api/orders?registerId=" + register_,
                       {{"items", {line}}, {"payments", {{{"method", 1}, {"amount", 300}}}}});
  const std::string id = order["id"];
  TestResponse returned = send("POST", "/api/returns/orders/" + id,
                               Json{{"items", {{{"productId", lamp["id"]}, {"quantity", 1}}}}}.dump());
  ASSERT_LT(returned.status, 300u) << returned.body;
  for (const char* rendering : {"receipt.escpos", "receipt/html"}) {
    const std::string text = send("GET", "/api/orders/" + id + "/" + rendering).body;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nCash +300.00\nRefund Cash +-150.00\n"))) << text;
  }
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
