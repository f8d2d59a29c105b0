// A method-7 tender that names no gift card is paid from the sale's customer's store credit, drawn
// in the sale's own transaction with its ledger row; a sale without a customer, or whose customer
// holds too little, keeps nothing and draws no receipt number; a void gives the credit back. A
// tender in a method the till does not take is refused on every way a tender enters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

class StoreCreditTenders : public testing_support::OrderChangeTest {
 protected:
  // A customer holding `cents` of store credit; its id.
  std::string customer_with(double cents) {
    TestResponse created = send("POST", "/api/customers", Json{{"firstName", "Ayla"}}.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    const std::string id = json_of(created).value("id", "");
    if (cents > 0) {
      TestResponse credited = send("POST", "/api/customers/" + id + "/store-credit",
                                   Json{{"direction", "credit"}, {"amountCents", cents}}.dump());
      EXPECT_EQ(credited.status, 200u) << credited.body;
    }
    return id;
  }
  Json credit_of(const std::string& customer) {
    auto found = rows("SELECT store_credit_cents FROM customers WHERE id = ?1", {customer});
    return found.size() == 1 ? found[0]["storeCreditCents"] : Json();
  }
  std::vector<Json> ledger_of(const std::string& customer) {
    return rows("SELECT direction, amount_cents, balance_after_cents, reference_type, reference_id "
                "FROM store_credit_ledger WHERE customer_id = ?1 ORDER BY rowid",
                {customer});
  }
  Json sale_with(const Json& tenders, const std::string& customer = {}) {
    Json body{{"items", tea_and_cake_lines()}, {"payments", tenders}};
    if (!customer.empty()) body["customerId"] = customer;
    return body;
  }
  static Json credit(double amount) { return Json{{"method", 7}, {"amount", amount}}; }
  static Json cash(double amount) { return Json{{"method", 1}, {"amount", amount}}; }
};

TEST_F(StoreCreditTenders, ASaleTenderedFromStoreCreditDrawsTheCustomersBalanceInItsTransaction) {
  const std::string customer = customer_with(20000);
  TestResponse sold = post_order(sale_with(Json::array({credit(100), cash(55)}), customer));
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order = json_of(sold).value("id", "");
  EXPECT_EQ(order_row(order)["status"], 1);
  EXPECT_EQ(credit_of(customer), 10000);
  ASSERT_EQ(ledger_of(customer).size(), 2u);
  EXPECT_EQ(ledger_of(customer).back(),
            Json({{"direction", "debit"}, {"amountCents", 10000}, {"balanceAfterCents", 10000},
                  {"referenceType", "order"}, {"referenceId", order}}));

  // A tab of the customer paid later from the credit, down to nothing, then in cash.
  const std::string tab = sell(tea_and_cake_lines(), 0, 1, customer);
  TestResponse part = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", Json::array({credit(100)})}}.dump());
  ASSERT_EQ(part.status, 200u) << part.body;
  EXPECT_EQ(credit_of(customer), 0);
  EXPECT_EQ(order_row(tab)["status"], 0);
  expect_error(send("POST", "/api/orders/" + tab + "/payments",
                    Json{{"payments", Json::array({credit(0.01)})}}.dump()),
               409, "store_credit_insufficient");
  TestResponse rest = send("POST", "/api/orders/" + tab + "/payments",
                           Json{{"payments", Json::array({cash(55)})}}.dump());
  ASSERT_EQ(rest.status, 200u) << rest.body;
  EXPECT_EQ(order_row(tab)["status"], 1);
  EXPECT_EQ(ledger_of(customer).size(), 3u);

  // A gift card still pays as a gift card: naming its card, it leaves the credit alone.
  TestResponse issued = send("POST", "/api/gift-cards", Json{{"code", "GC-1"}, {"amount", 150}}.dump());
  ASSERT_EQ(issued.status, 201u) << issued.body;
  TestResponse by_card = post_order(sale_with(
      Json::array({{{"method", 7}, {"giftCardCode", "GC-1"}, {"amount", 150}}}), customer));
  ASSERT_EQ(by_card.status, 201u) << by_card.body;
  EXPECT_EQ(credit_of(customer), 0);

  // A void gives the credit its tenders drew back to the customer, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TestResponse voided = send("POST", "/api/orders/" + order + "/void?reason=Mistake");
    ASSERT_LT(voided.status, 300u) << voided.body;
    EXPECT_EQ(credit_of(customer), 10000);
  }
  EXPECT_EQ(ledger_of(customer).back(),
            Json({{"direction", "credit"}, {"amountCents", 10000}, {"balanceAfterCents", 10000},
                  {"referenceType", "void"}, {"referenceId", order}}));
}

TEST_F(StoreCreditTenders, CreditThatCannotPayKeepsNoSaleAndDrawsNoReceiptNumber) {
  std::atomic<int> numbers_drawn = 0;
  set_receipt_random_source([&]() -> std::optional<uint32_t> {
    ++numbers_drawn;
    return 7;
  });
  const std::string short_customer = customer_with(5000);
  struct Case {
    const char* name;
    Json body;
    unsigned status;
    const char* code;
  } cases[] = {
      {"no customer", sale_with(Json::array({credit(150)})), 400, "customer_required"},
      {"a customer the till does not hold", sale_with(Json::array({credit(150)}), "no-such-customer"),
       400, "customer_not_found"},
      {"too little credit", sale_with(Json::array({credit(100), cash(50)}), short_customer), 409,
       "store_credit_insufficient"},
      {"method 0", sale_with(Json::array({{{"method", 0}, {"amount", 150}}})), 400,
       "invalid_payment_method"},
      {"method 99", sale_with(Json::array({{{"method", 99}, {"amount", 150}}})), 400,
       "invalid_payment_method"},
      {"method 1.5", sale_with(Json::array({{{"method", 1.5}, {"amount", 150}}})), 400,
       "invalid_payment_method"},
      {"no method", sale_with(Json::array({{{"amount", 150}}})), 400, "invalid_payment_method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(post_order(c.body), c.status, c.code);
  }
  expect_error(post_order(sale_with(Json::array({credit(100), cash(50)}), short_customer)), 409,
               "store_credit_insufficient",
               "The customer's store credit holds 50.00, less than the 100.00 tendered from it; "
               "take the rest another way.");
  expect_error(post_order(sale_with(Json::array({{{"method", 99}, {"amount", 150}}}))), 400,
               "invalid_payment_method",
               "The method of payment 1 must be one of the till's payment methods: 1 Cash, 2 "
               "Credit card, 3 Debit card, 4 JazzCash, 5 EasyPaisa, 6 Stripe or 7 Store credit.");
  EXPECT_EQ(count("orders"), 0);
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(numbers_drawn.load(), 0);
  EXPECT_EQ(credit_of(short_customer), 5000);
  EXPECT_EQ(ledger_of(short_customer).size(), 1u);
  EXPECT_EQ(stock_of(p1_), 10);

  // An open order without a customer, or paid later in a method the till does not take, stores
  // no tender either; an update's body carries no tenders at all.
  const std::string tab = sell(tea_and_cake_lines(), 0);
  for (const Json& tender : {credit(50), Json{{"method", 0}, {"amount", 50}},
                             Json{{"method", 99}, {"amount", 50}}}) {
    TestResponse refused = send("POST", "/api/orders/" + tab + "/payments",
                                Json{{"payments", Json::array({tender})}}.dump());
    EXPECT_EQ(refused.status, 400u) << refused.body;
  }
  TestResponse updated = send("PUT", "/api/orders/" + tab,
                              Json{{"payments", Json::array({{{"method", 99}, {"amount", 150}}})}}.dump());
  EXPECT_EQ(updated.status, 200u) << updated.body;
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(order_row(tab)["amountPaid"], 0);
  EXPECT_EQ(order_row(tab)["status"], 0);
}

}  // namespace
}  // namespace pos
