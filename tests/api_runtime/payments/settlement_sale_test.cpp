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
    return Json();
  }
  // The one payment of the order.
  std::string payment_of(const std::string& order_id) {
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
  EXPECT_EQ(listed["providerKey"], "card.manual");
  const double tender = listed["amount"].get<double>();
  EXPECT_EQ(tender, 140);

  const std::string batch = open_batch(Json{{"providerKey", "card.manual"}});
  TestResponse attached =
      batch_action(batch, "attach", Json{{"paymentIds", Json::array({payment})}});
  ASSERT_EQ(attached.status, 200u) << attached.body;
  EXPECT_EQ(json_of(attached)["attachedCount"], 1);
  EXPECT_EQ(json_of(attached)["expectedAmount"], tender);
  EXPECT_TRUE(unsettled_row(payment).is_null());

  const double settled = 137.25;
  TestResponse closed = batch_action(batch, "close", Json{{"settledAmount", settled}});
  ASSERT_EQ(closed.status, 200u) << closed.body;
  EXPECT_EQ(json_of(closed)["expectedAmount"], tender);
  EXPECT_EQ(json_of(closed)["varianceAmount"], settled - tender);
}

TEST_F(SettlementOfASale, ACashSaleCannotJoinACardBatchAndIsNamedInTheRefusal) {
  TestResponse sold = post_order(tea_and_cake("settle-cash"));
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string payment = payment_of(json_of(sold)["id"].get<std::string>());
  EXPECT_EQ(unsettled_row(payment)["providerKey"], "cash");

  const std::string card = open_batch(Json{{"providerKey", "card.manual"}});
  TestResponse refused = batch_action(card, "attach", Json{{"paymentIds", Json::array({payment})}});
  EXPECT_EQ(refused.status, 409u) << refused.body;
  EXPECT_NE(refused.body.find(payment), std::string::npos) << refused.body;
  EXPECT_FALSE(unsettled_row(payment).is_null());
}

TEST_F(SettlementOfASale, AStoredProviderOfTheMethodComesBeforeTheBuiltInOne) {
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
  add_payment("OLD1", "", 30);
  run("UPDATE payments SET provider_key = NULL, method = 2 WHERE id = 'OLD1'");
  add_payment("OLD5", "", 30);
  run("UPDATE payments SET provider_key = NULL, method = 5 WHERE id = 'OLD5'");
  Status filled = with_connection(scope_dir_, [](sqlite3* db) { return fill_payment_provider_keys(db); });
  ASSERT_TRUE(filled.ok()) << filled.error().message;
  std::vector<Json> keys =
      rows("SELECT id, provider_key FROM payments WHERE id IN ('OLD1', 'OLD5') ORDER BY id");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["providerKey"], "card.manual");
  EXPECT_TRUE(keys[1]["providerKey"].is_null());  // no provider takes method 5
}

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
