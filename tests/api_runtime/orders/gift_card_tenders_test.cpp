// A gift-card tender names its card and is drawn from it in the sale's own transaction: a sale
// paid with a card leaves the card lower by the tender and a movement naming the order; a card
// that is short, voided or unknown, or a gift-card tender naming none, stores no sale, spends no
// receipt number and moves neither the card nor the stock. A void, or a refund in the card's method, puts the tender back on
// its card in the same transaction. A card of another tenant in the same store (a synced row) is
// no card to any route or tender.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/api_runtime/orders/order_change_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

class GiftCardTenders : public testing_support::OrderChangeTest {
 protected:
  void SetUp() override {
    OrderChangeTest::SetUp();
    set_receipt_random_source([this]() -> std::optional<uint32_t> { return ++receipt_draws_; });
  }
  // A card of `balance` under `code`, issued by the signed-in owner; its id.
  std::string issue(const std::string& code, double balance) {
    TestResponse issued =
        send("POST", "/api/gift-cards", Json{{"code", code}, {"amount", balance}}.dump());
    EXPECT_EQ(issued.status, 201u) << issued.body;
    return json_of(issued).value("id", "");
  }
  Json card(const std::string& id) {
    auto found = rows("SELECT current_balance, status FROM gift_cards WHERE id = ?1", {id});
    return found.size() == 1 ? found[0] : Json();
  }
  Json sale_with(const Json& tenders) {
    return Json{{"items", tea_and_cake_lines()}, {"payments", tenders}};
  }
  std::atomic<uint32_t> receipt_draws_{0};
};

TEST_F(GiftCardTenders, ASalePaidWithACardDrawsItInTheSameTransaction) {
  const std::string id = issue("GC-TEA", 120);
  TestResponse sold = post_order(sale_with(Json::array(
      {{{"method", 7}, {"providerKey", "gift-card"}, {"giftCardCode", "GC-TEA"}, {"amount", 100}},
       {{"method", 1}, {"amount", 55}}})));
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order = json_of(sold).value("id", "");
  EXPECT_EQ(order_row(order)["status"], 1);
  EXPECT_EQ(card(id), Json::parse(R"({"currentBalance":20,"status":1})"));
  EXPECT_EQ(rows("SELECT amount, balance_after, type, order_id FROM gift_card_transactions "
                 "WHERE gift_card_id = ?1 ORDER BY rowid",
                 {id})
                .back(),
            Json({{"amount", 100}, {"balanceAfter", 20}, {"type", "Redeem"}, {"orderId", order}}));

  // An open order paid later draws the card on its payment, down to nothing.
  const std::string open_order = sell(tea_and_cake_lines(), 0);
  TestResponse paid = send("POST", "/api/orders/" + open_order + "/payments",
                           Json{{"payments", Json::array({{{"method", 7},
                                                           {"giftCardId", id},
                                                           {"amount", 20}},
                                                          {{"method", 1}, {"amount", 135}}})}}
                               .dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(card(id), Json::parse(R"({"currentBalance":0,"status":2})"));
}

TEST_F(GiftCardTenders, ACardThatCannotPayStoresNoSaleAndMovesNothing) {
  const std::string short_card = issue("GC-SHORT", 30);
  const std::string voided = issue("GC-VOID", 500);
  ASSERT_EQ(send("POST", "/api/gift-cards/" + voided + "/void").status, 200u);
  struct Case {
    Json tender;
    unsigned status;
    const char* code;
  } cases[] = {
      {{{"method", 7}, {"giftCardCode", "GC-SHORT"}, {"amount", 150}}, 409,
       "gift_card_insufficient_balance"},
      {{{"method", 7}, {"giftCardId", voided}, {"amount", 150}}, 409, "gift_card_voided"},
      {{{"method", 7}, {"giftCardCode", "GC-NONE"}, {"amount", 150}}, 400, "gift_card_not_found"},
      {{{"method", 7}, {"providerKey", "gift-card"}, {"amount", 150}}, 400, "gift_card_required"},
      {{{"method", 7}, {"giftCardId", short_card}, {"amount", -30}}, 400, "invalid_amount"},
  };
  const Json cards_before = rows("SELECT * FROM gift_cards ORDER BY rowid");
  const int64_t movements = count("gift_card_transactions");
  const uint32_t draws = receipt_draws_.load();
  for (const Case& c : cases) {
    expect_error(post_order(sale_with(Json::array({c.tender}))), c.status, c.code);
  }
  // Two tenders on one card are weighed together: each alone is within its 30.
  expect_error(post_order(sale_with(Json::array(
                   {{{"method", 7}, {"giftCardCode", "GC-SHORT"}, {"amount", 20}},
                    {{"method", 7}, {"giftCardId", short_card}, {"amount", 20}},
                    {{"method", 1}, {"amount", 115}}}))),
               409, "gift_card_insufficient_balance",
               "Gift card '" + short_card + "' holds 10.00, less than the 20.00 of payment 2.");
  EXPECT_EQ(receipt_draws_.load(), draws) << "a refused sale spends no receipt number";
  EXPECT_EQ(count("orders"), 0);
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(rows("SELECT * FROM gift_cards ORDER BY rowid"), cards_before);
  EXPECT_EQ(count("gift_card_transactions"), movements);
  EXPECT_EQ(stock_of(p1_), 10);

  // The same tenders on an open order's payment are refused alike.
  const std::string open_order = sell(tea_and_cake_lines(), 0);
  for (const Case& c : cases) {
    expect_error(send("POST", "/api/orders/" + open_order + "/payments",
                      Json{{"payments", Json::array({c.tender})}}.dump()),
                 c.status, c.code);
  }
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(order_row(open_order)["amountPaid"], 0);
  EXPECT_EQ(rows("SELECT * FROM gift_cards ORDER BY rowid"), cards_before);
}

TEST_F(GiftCardTenders, AVoidOrARefundPutsTheTenderBackOnItsCard) {
  const std::string id = issue("GC-BACK", 300);
  const auto sell_with_card = [&] {
    TestResponse sold = post_order(sale_with(Json::array(
        {{{"method", 7}, {"giftCardId", id}, {"amount", 100}}, {{"method", 1}, {"amount", 55}}})));
    EXPECT_EQ(sold.status, 201u) << sold.body;
    return json_of(sold).value("id", "");
  };
  const auto refunds_on_card = [&](const std::string& order) {
    return rows("SELECT amount, balance_after, order_id FROM gift_card_transactions WHERE "
                "gift_card_id = ?1 AND type = 'Refund' AND order_id = ?2 ORDER BY rowid",
                {id, order});
  };

  const std::string voided = sell_with_card();
  EXPECT_EQ(card(id), Json::parse(R"({"currentBalance":200,"status":1})"));
  ASSERT_EQ(send("POST", "/api/orders/" + voided + "/void", "{}").status, 204u);
  EXPECT_EQ(card(id), Json::parse(R"({"currentBalance":300,"status":1})"));
  EXPECT_EQ(refunds_on_card(voided),
            Json::parse(R"([{"amount":100,"balanceAfter":300,"orderId":")" + voided + R"("}])"));
  ASSERT_EQ(send("POST", "/api/orders/" + voided + "/void", "{}").status, 204u);
  EXPECT_EQ(card(id)["currentBalance"], 300) << "a second void puts nothing back";

  // A refund in the card's method goes back on the card, up to what the card paid; the rest
  // would be store credit, which a sale without a customer cannot take: nothing is kept then.
  const std::string refunded = sell_with_card();
  const auto refund = [&](double amount) {
    return send("POST", "/api/returns/orders/" + refunded,
                Json{{"amount", amount}, {"refundMethod", 7}}.dump());
  };
  ASSERT_EQ(refund(60).status, 201u);
  EXPECT_EQ(card(id), Json::parse(R"({"currentBalance":260,"status":1})"));
  const int64_t returns_before = count("returns");
  expect_error(refund(60), 400, "customer_required");
  EXPECT_EQ(count("returns"), returns_before);
  EXPECT_EQ(card(id)["currentBalance"], 260);
  ASSERT_EQ(refund(40).status, 201u);
  EXPECT_EQ(card(id), Json::parse(R"({"currentBalance":300,"status":1})"));
  EXPECT_EQ(refunds_on_card(refunded).size(), 2u);
  EXPECT_EQ(rows("SELECT COALESCE(SUM(amount), 0) AS back FROM payments WHERE order_id = ?1 AND "
                 "status = 'refunded'",
                 {refunded})[0]["back"],
            -100);
}

TEST_F(GiftCardTenders, ACardOfAnotherTenantIsNeitherReadNorTendered) {
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('tenant-other', "
      "'Other shop', 'retail', 1, 1)");
  run("INSERT INTO gift_cards (id, tenant_id, code, initial_balance, current_balance, status, "
      "issued_to_customer_id, created_at) VALUES ('card-other', 'tenant-other', 'GC-OTHER', 500, "
      "500, 1, 'customer-other', 1)");
  run("INSERT INTO gift_card_transactions (id, tenant_id, gift_card_id, amount, balance_after, "
      "type, created_at) VALUES ('move-other', 'tenant-other', 'card-other', 500, 500, 'Issue', 1)");

  // Every read of a card answers as for a card that does not exist.
  EXPECT_EQ(send("GET", "/api/gift-cards/card-other").status, 404u);
  expect_error(send("GET", "/api/gift-cards/code/GC-OTHER"), 404, "gift_card_not_found");
  EXPECT_EQ(json_of(send("GET", "/api/gift-cards/card-other/transactions")), Json::array());
  EXPECT_EQ(json_of(send("GET", "/api/gift-cards/customer/customer-other")), Json::array());
  EXPECT_EQ(send("POST", "/api/gift-cards/redeem", Json{{"code", "GC-OTHER"}, {"amount", 10}}.dump()).status,
            404u);
  EXPECT_EQ(send("POST", "/api/gift-cards/card-other/void").status, 404u);

  // Nor does a sale or a payment draw it, by id or by code.
  const int64_t orders_before = count("orders");
  for (const Json& tender : {Json{{"method", 7}, {"giftCardId", "card-other"}, {"amount", 155}},
                             Json{{"method", 7}, {"giftCardCode", "GC-OTHER"}, {"amount", 155}}}) {
    expect_error(post_order(sale_with(Json::array({tender}))), 400, "gift_card_not_found");
  }
  EXPECT_EQ(count("orders"), orders_before);
  const std::string open_order = sell(tea_and_cake_lines(), 0);
  expect_error(send("POST", "/api/orders/" + open_order + "/payments",
                    Json{{"payments", Json::array({{{"method", 7},
                                                    {"giftCardCode", "GC-OTHER"},
                                                    {"amount", 155}}})}}
                        .dump()),
               400, "gift_card_not_found");
  EXPECT_EQ(card("card-other"), Json::parse(R"({"currentBalance":500,"status":1})"));
  EXPECT_EQ(rows("SELECT id FROM gift_card_transactions WHERE gift_card_id = 'card-other'").size(), 1u);

  // The till's own card of the same customer id is still found.
  TestResponse own = send("POST", "/api/gift-cards",
                          Json{{"code", "GC-OWN"}, {"amount", 50}, {"customerId", "customer-other"}}.dump());
  ASSERT_EQ(own.status, 201u) << own.body;
  const Json listed = json_of(send("GET", "/api/gift-cards/customer/customer-other"));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["code"], "GC-OWN");
}

}  // namespace
}  // namespace pos
