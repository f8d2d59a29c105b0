/*
 * Checks how a tender from a request body becomes a row of `payments`, and how tenders are summed
 * and recognised as cash. The fixture seeds order "o1"; `build_payment_row_insert` turns a tender
 * into a statement, `with_transaction` runs it, and the stored row is read back, so the rules are
 * judged by what the database holds. Another case puts an order and its tenders into one
 * transaction to show that a colliding tender id undoes all of it. The sums and the cash rule are
 * called directly, without a store.
 */
#include "core/api_runtime/orders/order_payment_rows.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/api_runtime/orders/tender_sums.h"
#include "tests/api_runtime/orders/sale_rows_fixture.h"

namespace pos {
namespace {

constexpr const char* kTenant = "local-tenant";

using testing_support::SaleRowsStore;

class OrderPaymentRowsTest : public SaleRowsStore {
 protected:
  void SetUp() override {
    SaleRowsStore::SetUp();
    // The tenders stored below name this order, so it has to exist before any of them.
    seed_order("o1");
  }
  // Stores `tender` for order "o1"; its row.
  Json store_tender(const char* tender) {
    auto statement = build_payment_row_insert(kTenant, "o1", Json::parse(tender));
    Status stored = with_transaction(state_.data_dir, {statement});
    EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error().message);
    // The first parameter of the statement is the row's id, which finds the row even when the
    // tender stated none and an id was generated.
    return row("SELECT * FROM payments WHERE id = ?1", {*statement.params[0]});
  }
};

TEST_F(OrderPaymentRowsTest, AMinimalTenderFillsTheRest) {
  Json stored = store_tender(R"({"method":1,"amount":500})");
  EXPECT_EQ(stored["method"], 1);
  EXPECT_EQ(stored["amount"], 500);
  // Amounts the tender does not state stay null rather than zero, so "not given" can be told from
  // "nothing handed over".
  EXPECT_TRUE(stored["amountPaid"].is_null());
  EXPECT_TRUE(stored["changeAmount"].is_null());
  EXPECT_TRUE(stored["cardLast4"].is_null());
  EXPECT_EQ(stored["isRefunded"], 0);
  EXPECT_EQ(stored["status"], "captured");
  EXPECT_EQ(stored["tenantId"], "local-tenant");
  EXPECT_EQ(stored["orderId"], "o1");
  // The shape of a random (version 4) UUID, whose third group starts with 4.
  static const std::regex id_shape(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12,}");
  EXPECT_TRUE(std::regex_match(stored["id"].get<std::string>(), id_shape)) << stored;
  static const std::regex now_shape("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
  EXPECT_TRUE(std::regex_match(stored["createdAt"].get<std::string>(), now_shape)) << stored;
}

TEST_F(OrderPaymentRowsTest, EachTenderValueIsReadByItsRule) {
  struct Case {
    const char* tender;
    const char* key;
    Json expected;
  };
  // Numbers may come as text. Where one cannot be read, `amount` and `method` become 0, while
  // `amountPaid` and `changeAmount` become null; "inf" and "nan" count as unreadable. Texts are
  // trimmed, and a blank one is null. The refund flag and the status are not taken from the
  // tender, however they are written. A tender listed twice is checked for a different column each
  // time.
  const Case cases[] = {
      {R"({"amount":"250.75"})", "amount", 250.75},
      {R"({"amount":"abc"})", "amount", 0},
      {R"({"method":2.0})", "method", 2},
      {R"({"method":"x"})", "method", 0},
      {R"({"amountPaid":"600","changeAmount":100})", "amountPaid", 600},
      {R"({"amountPaid":"600","changeAmount":100})", "changeAmount", 100},
      {R"({"amountPaid":true})", "amountPaid", nullptr},
      {R"({"amount":"inf"})", "amount", 0},
      {R"({"method":"nan"})", "method", 0},
      {R"({"amountPaid":"-inf","changeAmount":"nan"})", "amountPaid", nullptr},
      {R"({"amountPaid":"-inf","changeAmount":"nan"})", "changeAmount", nullptr},
      {R"({"cardLast4":" 4242 "})", "cardLast4", "4242"},
      {R"({"cardLast4":"  "})", "cardLast4", nullptr},
      {R"({"referenceNumber":" R-1","transactionId":"\t"})", "referenceNumber", "R-1"},
      {R"({"referenceNumber":" R-1","transactionId":"\t"})", "transactionId", nullptr},
      {R"({"isRefunded":true})", "isRefunded", 0},
      {R"({"isRefunded":"true"})", "isRefunded", 0},
      {R"({"isRefunded":1})", "isRefunded", 0},
      {R"({"status":"settled"})", "status", "captured"},
      {R"({"createdBy":" u1 "})", "createdBy", "u1"},
      {R"({"id":"fixed-1"})", "id", "fixed-1"},
  };
  for (const Case& c : cases) {
    // Each case adds another row to "o1" and nothing is cleared between them, so a stated id such
    // as "fixed-1" may be used by one case only.
    Json stored = store_tender(c.tender);
    EXPECT_EQ(stored[c.key], c.expected) << c.tender;
  }
  // The time is the till's too: a stated one is not stored.
  EXPECT_NE(store_tender(R"({"createdAt":"2024-05-01T10:00:00Z"})")["createdAt"],
            "2024-05-01T10:00:00Z");
}

// A replayed tender id must not rewrite a stored tender: its settlement and refund state, and the
// reconciliation lines that name it, belong to the order that took it.
TEST_F(OrderPaymentRowsTest, ATenderIdThatAlreadyHasARowFailsTheNewOrder) {
  store_tender(R"({"id":"t1","method":2,"amount":40})");
  // Gives the row values that a fresh insert would not write, so any overwrite by a later tender
  // shows up against `before`.
  run("UPDATE payments SET status = 'settled', refunded_amount = 5 WHERE id = 't1'");
  const Json before = row("SELECT * FROM payments WHERE id = 't1'");

  // In the first pair the second tender meets the stored "t1"; in the second pair the two tenders
  // share the new id "t2" and collide with each other. In both, the first tender is valid alone,
  // so its absence afterwards shows the rollback.
  const char* cases[][2] = {
      {R"({"id":"t-new","method":1,"amount":10})", R"({"id":"t1","method":1,"amount":10})"},
      {R"({"id":"t2","method":1,"amount":10})", R"({"id":"t2","method":1,"amount":10})"},
  };
  for (const auto& tenders : cases) {
    // The order goes first and the clashing tender last, so there is already work in the
    // transaction to undo when it fails.
    Status stored = with_transaction(
        state_.data_dir,
        {order_insert("o2"), build_payment_row_insert(kTenant, "o2", Json::parse(tenders[0])),
         build_payment_row_insert(kTenant, "o2", Json::parse(tenders[1]))});
    EXPECT_FALSE(stored.ok()) << tenders[1];
    EXPECT_TRUE(rows("SELECT id FROM orders WHERE id = 'o2'").empty());
    EXPECT_TRUE(rows("SELECT id FROM payments WHERE order_id = 'o2'").empty());
    EXPECT_EQ(row("SELECT * FROM payments WHERE id = 't1'"), before);
  }
}

TEST(TenderSums, OnlyTheTendersAmountsCount) {
  // Compared exactly: 0.1 + 0.2 in doubles is slightly more than 0.3, so the sum must be plain
  // addition without rounding to cents. The amount sent as text counts too.
  EXPECT_EQ(sum_tender_amounts(Json::parse(R"([{"amount":0.1},{"amount":"0.2"}])")), 0.1 + 0.2);
  EXPECT_EQ(sum_tender_amounts(Json::array()), 0);
  // Tenders that are not an array sum to 0, even when the object has an amount of its own.
  EXPECT_EQ(sum_tender_amounts(Json::parse(R"({"amount":5})")), 0);
  // The body's own amountPaid of 1 is ignored; only the tender's 2 counts.
  EXPECT_EQ(sum_body_tender_amounts(Json::parse(R"({"amountPaid":1,"payments":[{"amount":2}]})")),
            2);
}

TEST(IsCashPayment, OnlyMethodOneRoundedIsCash) {
  // The method is read as a number and rounded: 0.5 and 1.4 give 1, while 1.5 gives 2 and is no
  // longer cash. A missing method, a word, or a payment that is not an object is simply not cash.
  const std::pair<const char*, bool> cases[] = {
      {R"({"method":1})", true},
      {R"({"method":1.4})", true},
      {R"({"method":"1"})", true},
      {R"({"method":0.5})", true},
      {R"({"method":1.5})", false},
      {R"({"method":2})", false},
      {R"({})", false},
      {R"({"method":"cash"})", false},
      {R"(1)", false},
  };
  for (const auto& [payment, cash] : cases) {
    EXPECT_EQ(is_cash_payment(Json::parse(payment)), cash) << payment;
  }
}

}  // namespace
}  // namespace pos
