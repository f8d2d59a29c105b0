// Returns over the till's API: the document and its rows priced from the sold line, the restock,
// the refund method and amount rules, and the refusals that store nothing.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Posts returns against sales and checks the returned document, the stored rows and the stock
// level together. Most tests start from a paid sale, whose lines set the price of what comes back,
// and then compare the answer with what SQL reads from `returns` and `return_items`. Refused or
// failed returns are followed by counts, to show that nothing was stored. The derived fixture
// starts a different till, one that refuses returns altogether.
class OrderReturns : public testing_support::OrderChangeTest {
 protected:
  TestResponse return_against(const std::string& order_id, const Json& body) {
    return send("POST", "/api/returns/orders/" + order_id, body.dump());
  }
  // 2 Tea (rate 0.05) at 50 and 1 Cake at 50, paid: Tea's level is 8 afterwards.
  std::string paid_sale() {
    Json tea = line(p1_, "Tea", 2, 50);
    tea["taxRate"] = 0.05;
    return sell(Json::array({tea, line(p2_, "Cake", 1, 50)}), 160);
  }
  // The price of 999, the name "Other" and the spaces around the reason are there to be overruled:
  // the document must show the sold line's price and name, and a trimmed reason.
  static Json one_tea(const std::string& product_id) {
    return Json{{"reason", " damaged "},
                {"items", Json::array({{{"productId", product_id}, {"quantity", 1},
                                        {"unitPrice", 999}, {"productName", "Other"}}})}};
  }
};

TEST_F(OrderReturns, APaidSaleTakesBackTheLinePricedFromTheSaleAndRestocksIt) {
  const std::string order_id = paid_sale();
  ASSERT_EQ(stock_of(p1_), 8);

  TestResponse created = return_against(order_id, one_tea(p1_));
  ASSERT_EQ(created.status, 201u) << created.body;
  Json document = json_of(created);
  // Parsing the answer and writing it out again must give the same bytes, which pins the key order
  // and the compact form as well as the values.
  EXPECT_EQ(created.body, document.dump()) << "keys in byte order";
  EXPECT_TRUE(std::regex_match(document["returnNumber"].get<std::string>(),
                               std::regex("^RET-[0-9A-F]{8}$")))
      << document["returnNumber"];
  EXPECT_EQ(document["reason"], "damaged");
  EXPECT_EQ(document["status"], 2);
  EXPECT_EQ(document["refundMethod"], 1);
  EXPECT_EQ(document["originalOrderId"], order_id);
  EXPECT_EQ(document["subtotalAmount"], 50.0);
  // One tea at 50 with a rate of 0.05 gives 2.50 tax, hence a total of 52.50.
  EXPECT_EQ(document["taxAmount"], 2.5);
  EXPECT_EQ(document["totalAmount"], 52.5);
  ASSERT_EQ(document["items"].size(), 1u);
  const Json& returned = document["items"][0];
  EXPECT_EQ(returned["unitPrice"], 50.0);
  EXPECT_EQ(returned["productName"], "Tea");
  EXPECT_EQ(returned["reason"], "damaged");
  EXPECT_EQ(returned["id"], document["id"].get<std::string>() + ":item:0");
  EXPECT_EQ(returned["restocked"], true);

  auto stored = rows("SELECT * FROM returns");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["returnNumber"], document["returnNumber"]);
  EXPECT_EQ(stored[0]["totalAmount"], 52.5);
  EXPECT_EQ(stored[0]["tenantId"], tenant_id_);
  auto stored_lines = rows("SELECT * FROM return_items");
  ASSERT_EQ(stored_lines.size(), 1u);
  EXPECT_EQ(stored_lines[0]["unitPrice"], 50);
  EXPECT_EQ(stored_lines[0]["restocked"], 1);
  // 10 in stock - 2 sold + 1 returned = 9.
  EXPECT_EQ(stock_of(p1_), 9);
}

// Checks the refusal of an open sale first, then a paid sale whose two lines ask for different
// stock handling.
TEST_F(OrderReturns, OnlyAPaidSaleIsReturnedAndALineCanStayOutOfStock) {
  const std::string open_id = sell(tea_and_cake_lines(), 0);
  expect_error(return_against(open_id, one_tea(p1_)), 409, "order_not_returnable",
               "Only a paid sale can be returned.");
  EXPECT_EQ(count("returns"), 0);
  EXPECT_EQ(stock_of(p1_), 10) << "an open sale took no stock and gets none back";

  const std::string paid_id = paid_sale();
  // Only a real `false` keeps a line out of stock. The string "no" is not a boolean, so the cake
  // is restocked as if the key had been left out.
  Json body{{"items", Json::array({{{"productId", p1_}, {"quantity", 1}, {"restock", false}},
                                   {{"productId", p2_}, {"quantity", 1}, {"restock", "no"}}})}};
  TestResponse created = return_against(paid_id, body);
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(json_of(created)["reason"], "Return");
  // Item ids end in their position (":item:0", ":item:1"), so ordering by id gives the lines as
  // they were sent.
  auto stored = rows("SELECT product_id, restocked FROM return_items WHERE return_id = ?1 ORDER "
                     "BY id",
                     {json_of(created)["id"].get<std::string>()});
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["restocked"], 0);
  EXPECT_EQ(stored[1]["restocked"], 1);
  // 10 - 2 sold = 8, and the unit that came back is not added.
  EXPECT_EQ(stock_of(p1_), 8);
  EXPECT_EQ(stock_of(p2_), 10) << "sold 1, a non-boolean restock puts it back";
}

TEST_F(OrderReturns, RefundMethodAndAmountRules) {
  const std::string order_id = paid_sale();
  // Each case is a return by amount. The string "true" does not ask for store credit, so method 3
  // stands; without a method, cash (1) is used. "12.5" is read as a number, and an unreadable
  // `amount` gives way to `refundAmount`.
  struct Case {
    Json body;
    int64_t method;
    double total;
  } cases[] = {
      {{{"issueStoreCredit", "true"}, {"refundMethod", 3}, {"amount", 1}}, 3, 1},
      {{{"refundMethod", 2.0}, {"amount", 1}}, 2, 1},
      {{{"refundMethod", 6}, {"amount", 50}}, 6, 50},
      {{{"refundAmount", "12.5"}, {"items", Json::array()}}, 1, 12.5},
      {{{"amount", "x"}, {"refundAmount", 7}}, 1, 7},
  };
  // All five go against one sale and add up to 71.50, well below its 150 of goods, so the refund
  // ceiling does not interfere.
  for (const Case& c : cases) {
    TestResponse created = return_against(order_id, c.body);
    ASSERT_EQ(created.status, 201u) << created.body;
    Json document = json_of(created);
    EXPECT_EQ(document["refundMethod"], c.method) << c.body;
    EXPECT_EQ(document["totalAmount"], c.total) << c.body;
    // A return by amount names no line to take a tax rate from, so the whole sum is subtotal and
    // the tax is 0.
    EXPECT_EQ(document["subtotalAmount"], c.total) << c.body;
    EXPECT_EQ(document["taxAmount"], 0.0) << c.body;
  }
  EXPECT_EQ(count("returns"), 5);
}

TEST_F(OrderReturns, AReturnIsStoredWholeOrNotAtAll) {
  TestResponse unknown = return_against("no-such-order", one_tea(p1_));
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
  EXPECT_EQ(count("returns"), 0);

  const std::string order_id = paid_sale();
  // Lets the first line of a return in and fails the second. In SQLite, RAISE(ABORT) undoes only
  // the failing statement, so the zero counts below show that the till itself rolled back the
  // return and its first line.
  run("CREATE TRIGGER refuse_second_return_line BEFORE INSERT ON return_items WHEN (SELECT "
      "COUNT(*) FROM return_items WHERE return_id = NEW.return_id) = 1 BEGIN SELECT "
      "RAISE(ABORT, 'second line refused'); END");
  Json body{{"items", Json::array({{{"productId", p1_}, {"quantity", 1}},
                                   {{"productId", p2_}, {"quantity", 1}}})}};
  expect_error(return_against(order_id, body), 500, "return_create_failed", "second line refused");
  EXPECT_EQ(count("returns"), 0);
  EXPECT_EQ(count("return_items"), 0);
  // Still 8 after the sale of two, so the first line's restock did not survive either.
  EXPECT_EQ(stock_of(p1_), 8);
  expect_error(send("POST", "/api/returns/orders/" + order_id, "{"), 400, "invalid_json");
}

// A product sold on two lines at two prices comes back at the price of the line each unit was
// sold on: by the line a return names, else off the lines in order, after earlier returns.
TEST_F(OrderReturns, EachUnitComesBackAtItsOwnLinesPrice) {
  // Two lines of one product, 2 at 40 and 2 at 60, for 200 in all. Only the line a unit is taken
  // from can tell its price.
  Json first = line(p2_, "Cake", 2, 40);
  Json second = line(p2_, "Cake", 2, 60);
  second["id"] = "second-cake-line";
  const std::string order_id = sell(Json::array({first, second}), 200);
  const std::vector<Json> sold = line_rows(order_id);
  ASSERT_EQ(sold.size(), 2u);
  const std::string first_id = sold[0]["id"], second_id = sold[1]["id"];
  auto cake = [](double quantity) { return Json{{"productId", "CAKE"}, {"quantity", quantity}}; };
  // Swaps the placeholder for the real product id, which the capture-free `cake` cannot reach. The
  // element is taken by value, so `named` stays unchanged and can be sent again later.
  auto cakes = [&](Json element) {
    if (element["productId"] == "CAKE") element["productId"] = p2_;
    return Json{{"reason", "Returned"}, {"items", Json::array({element})}};
  };
  // Returns the line id and unit price of each item in the document, in order, which shows how the
  // till split a request over the sold lines.
  auto returned_at = [&](const Json& body) {
    TestResponse created = return_against(order_id, body);
    EXPECT_EQ(created.status, 201u) << created.body;
    std::vector<std::pair<std::string, double>> priced;
    const Json document = json_of(created);
    for (const Json& item : document["items"]) {
      priced.emplace_back(item.value("orderItemId", ""), item.value("unitPrice", -1.0));
    }
    return priced;
  };
  using Priced = std::vector<std::pair<std::string, double>>;

  // The second line named: its price, never the first line's.
  Json named = cake(1);
  named["lineId"] = second_id;
  EXPECT_EQ(returned_at(cakes(named)), (Priced{{second_id, 60}}));
  // By product: the first line's two units, then what the second line has left.
  EXPECT_EQ(returned_at(cakes(cake(1))), (Priced{{first_id, 40}}));
  // One unit is left on each line by now, so a request for two is split into one at 40 and one at
  // 60.
  EXPECT_EQ(returned_at(cakes(cake(2))), (Priced{{first_id, 40}, {second_id, 60}}));
  // The rowid follows insertion, so this is the full history of the three returns: four units, 200
  // in all.
  EXPECT_EQ(rows("SELECT order_item_id, unit_price FROM return_items ORDER BY rowid"),
            (std::vector<Json>{{{"orderItemId", second_id}, {"unitPrice", 60}},
                               {{"orderItemId", first_id}, {"unitPrice", 40}},
                               {{"orderItemId", first_id}, {"unitPrice", 40}},
                               {{"orderItemId", second_id}, {"unitPrice", 60}}}));

  // Nothing is left of either line: a named line and the product are both refused, storing
  // nothing.
  const int64_t returns = count("returns");
  expect_error(return_against(order_id, cakes(named)), 409, "return_exceeds_sale");
  expect_error(return_against(order_id, cakes(cake(1))), 409, "return_exceeds_sale");
  Json elsewhere = cake(1);
  elsewhere["lineId"] = "no-such-line";
  // A line id the order does not have is refused like a used-up line, and the product id beside it
  // does not make up for it.
  expect_error(return_against(order_id, cakes(elsewhere)), 409, "return_exceeds_sale");
  EXPECT_EQ(count("returns"), returns);
}

// Asks for two units of a line that sold one. The other line still has three, but a named line
// must not borrow from it, so the return is refused whole; one unit then goes through at 40.
TEST_F(OrderReturns, ANamedLineGivesBackNoMoreThanItSold) {
  Json first = line(p2_, "Cake", 1, 40);
  Json second = line(p2_, "Cake", 3, 60);
  second["id"] = "second-cake-line";
  const std::string order_id = sell(Json::array({first, second}), 220);
  const std::string first_id = line_rows(order_id)[0]["id"];
  expect_error(return_against(order_id, Json{{"items", Json::array({{{"productId", p2_},
                                                                      {"lineId", first_id},
                                                                      {"quantity", 2}}})}}),
               409, "return_exceeds_sale");
  EXPECT_EQ(count("returns"), 0);
  TestResponse created = return_against(
      order_id, Json{{"items", Json::array({{{"productId", p2_}, {"lineId", first_id}, {"quantity", 1}}})}});
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(json_of(created)["totalAmount"], 40.0);
}

// Replaces the parent's SetUp instead of extending it, because the till has to be started with
// another setting from the outset.
class RestaurantReturns : public OrderReturns {
 protected:
  void SetUp() override {
    start_till(4);
    // A fatal failure inside a called function ends only that function, so this macro is needed to
    // stop SetUp as well.
    ASSERT_NO_FATAL_FAILURE(open_session());
  }
};

// An unknown order answers 404 on a till that takes returns. Getting 409 for the same id shows
// that the industry is checked first.
TEST_F(RestaurantReturns, AreRefusedBeforeTheOrderIsLookedUp) {
  expect_error(return_against("no-such-order", one_tea(p1_)), 409, "returns_not_supported",
               "This till's industry does not record returns.");
}

}  // namespace
}  // namespace pos
