// A payment the till takes at a sale is settled: it carries its method's provider, shows in the
// unsettled list, joins a batch of that provider, and the close books settled minus expected.
#include <gtest/gtest.h>

#include <string>

#include "core/local_db/payment_provider_keys.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/api_runtime/payments/payment_providers.h"
#include "tests/api_runtime/payments/settlement_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Sales and returns go through the till's own endpoints here, and the payments they leave are
// followed into settlement. A test posts an order, finds its payment with payment_of, watches it
// in the unsettled list through unsettled_row, then opens a batch of its provider, attaches and
// closes. SetUp opens a register session after the base has started the till, because orders are
// refused without one. The last tests check how a provider key is chosen and filled in.
class SettlementOfASale : public testing_support::SettlementTillTest {
 protected:
  void SetUp() override {
    SettlementTillTest::SetUp();
    open_session();
  }
  // The unsettled list's row of the payment, null when it is not listed.
  Json unsettled_row(const std::string& payment_id) {
    TestResponse listed = send("GET", "/api/payments/reports/unsettled");
    EXPECT_EQ(listed.status, 200u) << listed.body;
    for (const Json& row : json_of(listed)) {
      if (row.value("paymentId", "") == payment_id) return row;
    }
    // A null lets a test assert that a payment is absent. Reading a member of it gives null too,
    // so a comparison fails without a crash.
    return Json();
  }
  // The one payment of the order.
  std::string payment_of(const std::string& order_id) {
    // Refunds are rows of the same order, so this must be called before anything is returned.
    std::vector<Json> found = rows("SELECT id FROM payments WHERE order_id = ?1", {order_id});
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? "" : found[0]["id"].get<std::string>();
  }
};

TEST_F(SettlementOfASale, ACardPaymentTakenAtTheTillIsAttachedAndClosedWithItsVariance) {
  Json sale = tea_and_cake("settle-card");
  sale["payments"] = Json::array({{{"method", 2}, {"amount", 140}}});
  TestResponse sold = post_order(sale);
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string payment = payment_of(json_of(sold)["id"].get<std::string>());

  Json listed = unsettled_row(payment);
  ASSERT_TRUE(listed.is_object()) << "the sale's payment is not in the unsettled list";
  // The sale named only method 2; the provider key was derived from it.
  EXPECT_EQ(listed["providerKey"], "card.manual");
  const double tender = listed["amount"].get<double>();
  EXPECT_EQ(tender, 140);

  const std::string batch = open_batch(Json{{"providerKey", "card.manual"}});
  TestResponse attached =
      batch_action(batch, "attach", Json{{"paymentIds", Json::array({payment})}});
  ASSERT_EQ(attached.status, 200u) << attached.body;
  EXPECT_EQ(json_of(attached)["attachedCount"], 1);
  EXPECT_EQ(json_of(attached)["expectedAmount"], tender);
  // Attaching is enough to take the payment off the unsettled list; the batch is still open here.
  EXPECT_TRUE(unsettled_row(payment).is_null());

  // The variance is 137.25 - 140 = -2.75. These values are exact in binary, so comparing doubles
  // for equality holds.
  const double settled = 137.25;
  TestResponse closed = batch_action(batch, "close", Json{{"settledAmount", settled}});
  ASSERT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(json_of(closed)["expectedAmount"], tender);
  EXPECT_EQ(json_of(closed)["varianceAmount"], settled - tender);
}

// A refund through the card provider comes back out of what the provider pays: the tender waits
// at its net, brings its refund into the batch, and the batch expects the net. A refund paid in
// cash belongs to the cash provider, and one made after the tender was settled waits alone.
TEST_F(SettlementOfASale, ACardRefundNetsInItsTendersBatch) {
  // Two Teas at 50 with their 5 % tax and a Cake at 40: 145, a Tea refunding 52.50.
  Json sale = tea_and_cake("settle-refund");
  sale["payments"] = Json::array({{{"method", 2}, {"amount", 145}}});
  TestResponse sold = post_order(sale);
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order_id = json_of(sold)["id"].get<std::string>();
  const std::string tender = payment_of(order_id);
  // Returns one unit of the product by the given method and gives the refund's payment row, the
  // newest one with a negative amount. With the clock held two refunds can carry the same
  // created_at, so rowid breaks the tie.
  const auto return_one = [&](const std::string& product_id, int method) {
    TestResponse returned =
        post("/api/returns/orders/" + order_id,
             Json{{"refundMethod", method},
                  {"items", Json::array({{{"productId", product_id}, {"quantity", 1}}})}});
    EXPECT_EQ(returned.status, 201u) << returned.body;
    std::vector<Json> refund = rows(
        "SELECT id, provider_key, reversal_of_payment_id FROM payments WHERE order_id = ?1 AND "
        "amount < 0 ORDER BY created_at DESC, rowid DESC LIMIT 1",
        {order_id});
    return refund.empty() ? Json() : refund[0];
  };

  // Two returns of the same product, one by card and one in cash, so that only the method differs
  // between the refunds.
  const Json by_card = return_one(p1_, 2);
  EXPECT_EQ(by_card["providerKey"], "card.manual") << "a refund carries its method's provider";
  EXPECT_EQ(by_card["reversalOfPaymentId"], tender);
  const Json in_cash = return_one(p1_, 1);
  EXPECT_EQ(in_cash["providerKey"], "cash");
  const std::string card_refund = by_card.value("id", "");
  const std::string cash_refund = in_cash.value("id", "");

  // 145 - 52.50 = 92.50. The cash refund is not taken off here but stands in the list as its own
  // row of -52.50.
  EXPECT_EQ(unsettled_row(tender)["amount"], 92.5) << "the card tender less its card refund";
  EXPECT_TRUE(unsettled_row(card_refund).is_null()) << "it waits with its tender";
  EXPECT_EQ(unsettled_row(cash_refund)["amount"], -52.5);

  const std::string batch = open_batch(Json{{"providerKey", "card.manual"}});
  TestResponse attached = batch_action(batch, "attach", Json{{"paymentIds", Json::array({tender})}});
  ASSERT_EQ(attached.status, 200u) << attached.body;
  // The count covers the payment named in the request and not the refund that came with it, though
  // batches_of shows both in the batch.
  EXPECT_EQ(json_of(attached)["attachedCount"], 1);
  EXPECT_EQ(json_of(attached)["expectedAmount"], 92.5);
  EXPECT_EQ(batches_of({tender, card_refund, cash_refund}), Json::array({batch, batch, nullptr}));
  // Settling the net leaves no variance. Had the batch expected the full 145, the same amount
  // would show -52.50.
  TestResponse closed = batch_action(batch, "close", Json{{"settledAmount", 92.5}});
  ASSERT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(json_of(closed)["expectedAmount"], 92.5);
  EXPECT_EQ(json_of(closed)["varianceAmount"], 0) << "no false variance for a card refund";

  // The Cake comes back by card once the tender is settled: its refund waits for the next batch.
  const std::string later = return_one(p2_, 2).value("id", "");
  // The tender's batch is closed and keeps its 92.50, so this refund is listed on its own.
  EXPECT_EQ(unsettled_row(later)["amount"], -40);
  const std::string next = open_batch(Json{{"providerKey", "card.manual"}});
  TestResponse refund_attached =
      batch_action(next, "attach", Json{{"paymentIds", Json::array({later})}});
  ASSERT_EQ(refund_attached.status, 200u) << refund_attached.body;
  // A batch holding only a refund expects a negative amount.
  EXPECT_EQ(json_of(refund_attached)["expectedAmount"], -40);
  // No settled amount is sent, so the close takes the expected -40 and the variance is 0.
  EXPECT_EQ(json_of(batch_action(next, "close", Json::object()))["varianceAmount"], 0);
}

TEST_F(SettlementOfASale, ACashSaleCannotJoinACardBatchAndIsNamedInTheRefusal) {
  TestResponse sold = post_order(tea_and_cake("settle-cash"));
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string payment = payment_of(json_of(sold)["id"].get<std::string>());
  // The order is posted as tea_and_cake builds it, and its payment belongs to the cash provider.
  EXPECT_EQ(unsettled_row(payment)["providerKey"], "cash");

  const std::string card = open_batch(Json{{"providerKey", "card.manual"}});
  TestResponse refused = batch_action(card, "attach", Json{{"paymentIds", Json::array({payment})}});
  EXPECT_EQ(refused.status, 409u) << refused.body;
  // The refusal must carry the payment's id, so that the caller can tell which one to leave out.
  EXPECT_NE(refused.body.find(payment), std::string::npos) << refused.body;
  // The refused payment is still waiting and can join a batch of its own provider.
  EXPECT_FALSE(unsettled_row(payment).is_null());
}

TEST_F(SettlementOfASale, AStoredProviderOfTheMethodComesBeforeTheBuiltInOne) {
  // Saved before the sale, this gives method 2 a stored provider beside the built-in card.manual;
  // the payment must carry the stored one.
  TestResponse saved = send("PUT", "/api/payments/providers/card.terminal",
                            Json{{"label", "Card terminal"}, {"method", 2}}.dump());
  ASSERT_EQ(saved.status, 200u) << saved.body;
  Json sale = tea_and_cake("settle-terminal");
  sale["payments"] = Json::array({{{"method", 2}, {"amount", 140}}});
  TestResponse sold = post_order(sale);
  ASSERT_EQ(sold.status, 201u) << sold.body;
  EXPECT_EQ(unsettled_row(payment_of(json_of(sold)["id"].get<std::string>()))["providerKey"],
            "card.terminal");
}

TEST_F(SettlementOfASale, OldPaymentsWithoutAProviderGetTheirMethodsOne) {
  // add_payment writes method 1 and a key that is text, so each row is then updated to the state
  // under test: a NULL key with the wanted method.
  add_payment("OLD1", "", 30);
  run("UPDATE payments SET provider_key = NULL, method = 2 WHERE id = 'OLD1'");
  add_payment("OLD5", "", 30);
  run("UPDATE payments SET provider_key = NULL, method = 5 WHERE id = 'OLD5'");
  // The fill is called directly on the store's connection, with no request involved.
  Status filled = with_connection(scope_dir_, [](sqlite3* db) { return fill_payment_provider_keys(db); });
  ASSERT_TRUE(filled.ok()) << filled.error().message;
  std::vector<Json> keys =
      rows("SELECT id, provider_key FROM payments WHERE id IN ('OLD1', 'OLD5') ORDER BY id");
  // Ordered by id, OLD1 is first and OLD5 second.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["providerKey"], "card.manual");
  EXPECT_TRUE(keys[1]["providerKey"].is_null());  // no provider takes method 5
}

// The store and the API each give their own list of built-in providers. If they drifted apart, a
// payment could be given a key that the provider list does not hold. The lists are compared index
// by index, so their order has to agree too, and the size is asserted first to keep the index in
// range.
TEST(PaymentProviderKeys, TheStoresBuiltInKeysAreTheProviderListsOwn) {
  auto listed = default_payment_providers();
  auto stored = built_in_provider_methods();
  ASSERT_EQ(listed.size(), stored.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(stored[i].provider_key, listed[i].provider_key);
    EXPECT_EQ(stored[i].method, listed[i].method);
  }
}

}  // namespace
}  // namespace pos
