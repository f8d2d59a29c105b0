// What a sale has been paid comes only from its stored tenders: a paid figure in a body counts for
// nothing, only cash gives change (worked out by the till), gift cards and store credit are drawn
// only as far as the sale needs them, an open order is never cut below what it holds, and stored
// value goes back as stored value.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Helpers send requests to the till and read the result back with SQL, so a test can compare what
// was answered with what was stored. Tenders and gift cards are in whole currency units with
// decimals, store credit in cents: a tender of 100 takes 10000 from a customer's credit.
class PaidByTenders : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    OrderChangeTest::SetUp();
    // A counter stands in for the random receipt numbers. It gives a new value at each draw and
    // also records how many were drawn, which shows whether a refused sale got as far as asking
    // for one.
    set_receipt_random_source([this]() -> std::optional<uint32_t> { return ++receipt_draws_; });
  }
  TestResponse pay(const std::string& order_id, const Json& tenders) {
    return send("POST", "/api/orders/" + order_id + "/payments", Json{{"payments", tenders}}.dump());
  }
  TestResponse put(const std::string& order_id, const Json& body) {
    return send("PUT", "/api/orders/" + order_id, body.dump());
  }
  // Method 1 is cash, 2 is card and 7 is stored value; 4 is used below as one more method that
  // gives no change. A 7 that names a gift card draws on that card, and one that names none draws
  // on the credit of the order's customer.
  static Json tender(int method, double amount) { return Json{{"method", method}, {"amount", amount}}; }
  std::string issue_card(const std::string& code, double balance) {
    TestResponse issued = send("POST", "/api/gift-cards", Json{{"code", code}, {"amount", balance}}.dump());
    EXPECT_EQ(issued.status, 201u) << issued.body;
    return json_of(issued).value("id", "");
  }
  // Gives null unless exactly one card matches, so a wrong id fails the comparison instead of
  // reading past the end of the rows. credit_of does the same.
  Json card_balance(const std::string& card_id) {
    auto found = rows("SELECT current_balance FROM gift_cards WHERE id = ?1", {card_id});
    return found.size() == 1 ? found[0]["currentBalance"] : Json();
  }
  // Credit cannot be set when the customer is created here; it is added by a second request, in
  // cents, so 50000 is 500.00.
  std::string customer_with_credit(int64_t cents) {
    TestResponse created = send("POST", "/api/customers", Json{{"firstName", "Ayesha"}}.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    const std::string id = json_of(created).value("id", "");
    TestResponse credited = send("POST", "/api/customers/" + id + "/store-credit",
                                 Json{{"direction", "credit"}, {"amountCents", cents}}.dump());
    EXPECT_EQ(credited.status, 200u) << credited.body;
    return id;
  }
  Json credit_of(const std::string& customer) {
    auto found = rows("SELECT store_credit_cents FROM customers WHERE id = ?1", {customer});
    return found.size() == 1 ? found[0]["storeCreditCents"] : Json();
  }
  // A product of `price` without tax and with stock, sold one at a time.
  Json priced_line(const std::string& name, double price) {
    const std::string id = create_product({{"name", name}, {"price", price}, {"initialStock", 20}});
    return line(id, name, 1, price);
  }
  std::atomic<uint32_t> receipt_draws_{0};
};

TEST_F(PaidByTenders, APaidFigureInTheBodyIsNeverStoredAndNeverCompletesTheSale) {
  // The two lines come to 155, so a body figure of 5800 would more than pay the sale if it
  // counted. With no tenders the order stays open at 0.
  TestResponse sold = post_order({{"items", tea_and_cake_lines()},
                                  {"amountPaid", 5800},
                                  {"payments", Json::array()}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order_id = json_of(sold)["id"];
  EXPECT_EQ(json_of(sold)["status"], 0);
  EXPECT_EQ(json_of(sold)["amountPaid"], 0);
  EXPECT_EQ(order_row(order_id)["amountPaid"], 0);

  // A row that says more than its tenders (an older till's) is read from its tenders too.
  run("UPDATE orders SET amount_paid = 5800 WHERE id = ?1", {order_id});
  // An update with an empty body changes no line, yet it works the paid figure out again from the
  // tenders and so puts the stored 5800 back to 0.
  TestResponse bare = put(order_id, Json::object());
  ASSERT_EQ(bare.status, 200u) << bare.body;
  EXPECT_EQ(json_of(bare)["status"], 0);
  EXPECT_EQ(order_row(order_id)["amountPaid"], 0);
  // The false figure is written again because the update above corrected it. If the payment added
  // to the stored figure, one cent would complete the sale; instead 0.01 is all that counts, and
  // no stock moves.
  run("UPDATE orders SET amount_paid = 5800 WHERE id = ?1", {order_id});
  TestResponse cent = pay(order_id, Json::array({tender(1, 0.01)}));
  ASSERT_EQ(cent.status, 200u) << cent.body;
  EXPECT_EQ(json_of(cent)["status"], 0);
  EXPECT_EQ(order_row(order_id)["amountPaid"], 0.01);
  EXPECT_EQ(stock_of(p1_), 10);

  // 0.01 + 154.99 makes exactly the 155 due, so the order completes without change.
  TestResponse rest = pay(order_id, Json::array({tender(1, 154.99)}));
  ASSERT_EQ(rest.status, 200u) << rest.body;
  EXPECT_EQ(order_row(order_id)["status"], 1);
  EXPECT_EQ(order_row(order_id)["amountPaid"], 155);

  // Tenders that cover the total pay the sale whatever figure the body puts beside them.
  TestResponse covered = post_order({{"items", tea_and_cake_lines()},
                                     {"amountPaid", 0},
                                     {"payments", Json::array({tender(1, 155)})}});
  ASSERT_EQ(covered.status, 201u) << covered.body;
  EXPECT_EQ(json_of(covered)["status"], 1);
  EXPECT_EQ(json_of(covered)["amountPaid"], 155);
}

TEST_F(PaidByTenders, OnlyCashGivesChangeAndTheTillWorksItOut) {
  const Json kettle = priced_line("Kettle", 1420.5);
  // In the second case the body claims a change of 0, but 2000 - 1420.5 = 579.5 is what gets
  // stored. In the third the card covers 1000, leaving 420.5 due, so 500 in cash gives 79.5 back.
  // The amounts end in .5, which a double holds exactly, so they can be compared for equality.
  struct Case {
    const char* name;
    Json tenders;
    Json kept;     // each tender's stored amount
    Json change;   // each tender's stored change (null for none)
  } cases[] = {
      {"cash sent as an amount only", Json::array({tender(1, 2000)}), Json::array({1420.5}),
       Json::array({579.5})},
      {"cash with what was handed over", Json::array({{{"method", 1}, {"amount", 1420.5}, {"amountPaid", 2000}, {"changeAmount", 0}}}),
       Json::array({1420.5}), Json::array({579.5})},
      {"card then cash", Json::array({tender(2, 1000), tender(1, 500)}), Json::array({1000, 420.5}),
       Json::array({nullptr, 79.5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestResponse sold = post_order({{"items", Json::array({kettle})}, {"payments", c.tenders}});
    ASSERT_EQ(sold.status, 201u) << sold.body;
    const std::string order_id = json_of(sold)["id"];
    EXPECT_EQ(order_row(order_id)["status"], 1);
    EXPECT_EQ(order_row(order_id)["amountPaid"], 1420.5);
    // Sorted by rowid so that the rows come in the order the tenders were stored, which is the
    // order of `kept` and `change`.
    auto tenders = rows("SELECT amount, change_amount FROM payments WHERE order_id = ?1 ORDER BY rowid", {order_id});
    ASSERT_EQ(tenders.size(), c.kept.size());
    for (size_t i = 0; i < tenders.size(); ++i) {
      EXPECT_EQ(tenders[i]["amount"], c.kept[i]) << i;
      EXPECT_EQ(tenders[i]["changeAmount"], c.change[i]) << i;
    }
    TestResponse receipt = send("GET", "/api/orders/" + order_id + "/receipt");
    ASSERT_EQ(receipt.status, 200u) << receipt.body;
    const Json printed = json_of(receipt);
    // Cash is the last tender in each case, so its change is the whole change of the sale. Where a
    // row stored null, the receipt would show 0.0.
    EXPECT_EQ(printed["change"], c.change.back().is_null() ? Json(0.0) : c.change.back());
    EXPECT_EQ(printed["paymentStatus"], "Paid");
  }
}

TEST_F(PaidByTenders, NonCashTendersBeyondWhatIsDueAreRefusedWithNothingSpent) {
  const Json cup = priced_line("Cup", 100);
  // This open order is made before the counts are taken, so that its own receipt draw and row do
  // not blur the comparison at the end.
  const std::string open_id = sell(Json::array({cup}), 0);
  const uint32_t draws = receipt_draws_.load();
  const int64_t orders = count("orders");

  // One text serves both a new sale and a payment on the open order, as 100.00 is due in each.
  const std::string message =
      "The card and other non-cash payments come to 100000.00, more than the 100.00 still due; "
      "only cash gives change, so take no more than is due that way.";
  expect_error(post_order({{"items", Json::array({cup})}, {"payments", Json::array({tender(2, 100000)})}}),
               400, "tenders_exceed_due", message);
  expect_error(pay(open_id, Json::array({tender(2, 100000)})), 400, "tenders_exceed_due", message);
  // Neither tender is too large alone, but 60 + 60 = 120 is more than the 100 due: the non-cash
  // tenders are judged by their sum.
  expect_error(post_order({{"items", Json::array({cup})},
                           {"payments", Json::array({tender(4, 60), tender(2, 60)})}}),
               400, "tenders_exceed_due");
  // The refusal comes before a receipt number is drawn and before an order or payment is written.
  EXPECT_EQ(receipt_draws_.load(), draws);
  EXPECT_EQ(count("orders"), orders);
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(order_row(open_id)["status"], 0);
}

TEST_F(PaidByTenders, StoredValueIsDrawnOnlyAsFarAsTheSaleNeeds) {
  const Json cup = priced_line("Cup", 100);
  const std::string card = issue_card("GC-500", 500);
  // A card of 500 offered for a sale of 100 is not refused as a bank card would be: 100 is drawn
  // and 400 stays on it. The receipt shows no change, since the rest never left the card.
  TestResponse on_card = post_order({{"items", Json::array({cup})},
                                     {"payments", Json::array({{{"method", 7}, {"amount", 500}, {"giftCardId", card}}})}});
  ASSERT_EQ(on_card.status, 201u) << on_card.body;
  const std::string card_sale = json_of(on_card)["id"];
  EXPECT_EQ(card_balance(card), 400);
  EXPECT_EQ(order_row(card_sale)["amountPaid"], 100);
  TestResponse receipt = send("GET", "/api/orders/" + card_sale + "/receipt");
  EXPECT_EQ(json_of(receipt)["change"], 0.0);

  // A cash tender that names the card pays with the card: it is no cash the drawer holds.
  TestResponse named = post_order({{"items", Json::array({cup})},
                                   {"payments", Json::array({{{"method", 1}, {"amount", 100}, {"giftCardCode", "GC-500"}}})}});
  ASSERT_EQ(named.status, 201u) << named.body;
  EXPECT_EQ(card_balance(card), 300);
  auto stored = rows("SELECT method, amount FROM payments WHERE order_id = ?1", {json_of(named)["id"].get<std::string>()});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["method"], 7);
  // Counts over the whole table, so it also shows that the first sale left no cash row.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM payments WHERE method = 1")[0]["n"], 0);

  const std::string customer = customer_with_credit(50000);
  // No card is named, so the 500 offered is met from the customer's credit: 50000 - 10000 leaves
  // 40000 cents.
  TestResponse on_credit = post_order({{"items", Json::array({cup})},
                                       {"customerId", customer},
                                       {"payments", Json::array({tender(7, 500)})}});
  ASSERT_EQ(on_credit.status, 201u) << on_credit.body;
  EXPECT_EQ(json_of(on_credit)["status"], 1);
  EXPECT_EQ(credit_of(customer), 40000);
}

TEST_F(PaidByTenders, AnOpenOrderIsNeverCutBelowWhatItHolds) {
  const Json kettle = priced_line("Kettle", 5000);
  const Json cup = priced_line("Cup", 100);
  const std::string layaway = sell(Json::array({kettle}), 1000);
  // The order and its lines are copied before the refused update, so the checks after it catch a
  // partial write to either.
  const Json before = order_row(layaway);
  const std::vector<Json> lines_before = line_rows(layaway);

  // Swapping the kettle for a cup would bring the total from 5000 down to 100 while 1000 is
  // already held. The update is refused as a conflict, since accepting it would leave 900 more
  // held than due.
  expect_error(put(layaway, {{"items", Json::array({cup})}}), 409, "order_below_paid",
               "This order already holds 1000.00 in payments, more than the 100.00 it would come "
               "to; keep it at that or more, or void it instead.");
  EXPECT_EQ(order_row(layaway), before);
  EXPECT_EQ(line_rows(layaway), lines_before);

  // Paid in parts, then paid off: a layaway as the till sells it.
  ASSERT_EQ(pay(layaway, Json::array({tender(1, 2500)})).status, 200u);
  // 1000 + 2500 leaves 1500 due, so the last 2000 completes the order and gives 500 back; the paid
  // figure stops at 5000.
  TestResponse last = pay(layaway, Json::array({tender(1, 2000)}));
  ASSERT_EQ(last.status, 200u) << last.body;
  EXPECT_EQ(order_row(layaway)["status"], 1);
  EXPECT_EQ(order_row(layaway)["amountPaid"], 5000);
  // The newest row is the last tender, the one that had to give change.
  auto change = rows("SELECT change_amount FROM payments WHERE order_id = ?1 ORDER BY rowid DESC LIMIT 1", {layaway});
  EXPECT_EQ(change[0]["changeAmount"], 500);
}

TEST_F(PaidByTenders, StoredValueGoesBackAsStoredValue) {
  const Json cup = priced_line("Cup", 100);
  const std::string card = issue_card("GC-BACK", 150);
  TestResponse sold = post_order({{"items", Json::array({cup})},
                                  {"payments", Json::array({{{"method", 7}, {"amount", 100}, {"giftCardId", card}}})}});
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order_id = json_of(sold)["id"];
  ASSERT_EQ(card_balance(card), 50);
  const std::string cup_id = cup["productId"];
  // A return lists products and quantities. No refundMethod is set here, so each request below
  // adds its own choice to a copy.
  const Json whole{{"items", Json::array({{{"productId", cup_id}, {"quantity", 1}}})}, {"reason", "Broken"}};

  // Neither cash nor card may pay out what came from a gift card. The refusal must leave no return
  // behind and the card at 50.
  for (int method : {1, 2}) {
    Json asked = whole;
    asked["refundMethod"] = method;
    expect_error(send("POST", "/api/returns/orders/" + order_id, asked.dump()), 400,
                 "refund_to_stored_value",
                 "This sale was paid with a gift card: up to 100.00 of its refund goes back onto the "
                 "gift card. Choose Store credit as the refund method.");
  }
  EXPECT_EQ(count("returns"), 0);
  EXPECT_EQ(card_balance(card), 50);

  Json to_card = whole;
  // The flag alone is enough, without a refundMethod. Although it speaks of store credit, the
  // money goes back to the card that paid: 50 + 100 = 150.
  to_card["issueStoreCredit"] = true;
  TestResponse back = send("POST", "/api/returns/orders/" + order_id, to_card.dump());
  ASSERT_EQ(back.status, 201u) << back.body;
  EXPECT_EQ(card_balance(card), 150);

  // A sale paid from a customer's credit is refunded onto it.
  const std::string customer = customer_with_credit(10000);
  TestResponse on_credit = post_order({{"items", Json::array({cup})}, {"customerId", customer},
                                       {"payments", Json::array({tender(7, 100)})}});
  ASSERT_EQ(on_credit.status, 201u) << on_credit.body;
  const std::string credit_sale = json_of(on_credit)["id"];
  // Sent without a refund method at all, which is refused as well: the refund is not moved to
  // store credit unless the request asks for it.
  expect_error(send("POST", "/api/returns/orders/" + credit_sale, whole.dump()), 400,
               "refund_to_stored_value",
               "This sale was paid with store credit: up to 100.00 of its refund goes back onto the "
               "customer's store credit. Choose Store credit as the refund method.");
  Json as_credit = whole;
  // Naming method 7 has the same effect as the flag used above. The sale took the credit from
  // 10000 to 0, and the return brings it back to 10000.
  as_credit["refundMethod"] = 7;
  ASSERT_EQ(send("POST", "/api/returns/orders/" + credit_sale, as_credit.dump()).status, 201u);
  EXPECT_EQ(credit_of(customer), 10000);
}

TEST_F(PaidByTenders, OrdinarySalesStayPaidAsACashier) {
  TestResponse created = send("POST", "/api/users",
                              Json{{"email", "cashier@till.test"}, {"role", 3},
                                   {"password", "cashier-pass"}, {"firstName", "Cass"}}.dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  // The product, card and credit are set up before the login below replaces token_, so they are
  // made with the fixture's first session and only the sales run as the cashier.
  const Json cup = priced_line("Cup", 100);
  const std::string card = issue_card("GC-CASHIER", 300);
  const std::string customer = customer_with_credit(30000);
  TestResponse login = send("POST", "/api/auth/login",
                            Json{{"identifier", "cashier@till.test"}, {"password", "cashier-pass"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  token_ = json_of(login)["accessToken"];

  // In the split case the card pays 60 and leaves 40 due, so 50 in cash gives 10 back and the paid
  // figure is still 100, like the others.
  struct Case {
    const char* name;
    Json body;
  } cases[] = {
      {"plain cash", {{"items", Json::array({cup})}, {"payments", Json::array({tender(1, 100)})}}},
      {"split cash and card", {{"items", Json::array({cup})}, {"payments", Json::array({tender(2, 60), tender(1, 50)})}}},
      {"gift card within its balance",
       {{"items", Json::array({cup})}, {"payments", Json::array({{{"method", 7}, {"amount", 100}, {"giftCardId", card}}})}}},
      {"store credit of a real customer",
       {{"items", Json::array({cup})}, {"customerId", customer}, {"payments", Json::array({tender(7, 100)})}}},
  };
  for (const Case& c : cases) {
    TestResponse sold = post_order(c.body);
    ASSERT_EQ(sold.status, 201u) << c.name << ": " << sold.body;
    EXPECT_EQ(json_of(sold)["status"], 1) << c.name;
    EXPECT_EQ(json_of(sold)["amountPaid"], 100) << c.name;
  }
  // A layaway in parts, changed then paid off.
  const std::string tab = sell(Json::array({cup}), 30);
  // The line was built for one cup, so quantity and line total must be raised together.
  Json two = cup;
  two["quantity"] = 2;
  two["lineTotal"] = 200;
  // Changing an order that holds 30 is allowed here because its new total of 200 is above that.
  // The tender of 200 then meets 170 due, and the paid figure ends at 200, not 230.
  ASSERT_EQ(put(tab, {{"items", Json::array({two})}}).status, 200u);
  TestResponse paid = pay(tab, Json::array({tender(1, 200)}));
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(order_row(tab)["status"], 1);
  EXPECT_EQ(order_row(tab)["amountPaid"], 200);
}

}  // namespace
}  // namespace pos
