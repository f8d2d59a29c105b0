// GET /api/payments/reports/{type} over HTTP on a retail till whose orders, payments and
// settlement batches the tests write into its store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/reports/reports_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Checks the four payment lists, their row format, the limit parameter and the refusal of unknown
// types, all through HTTP. SetUp stores one order, the tests attach payments and settlement
// batches to it with SQL, and listed reduces a response to payment ids in the order received. What
// puts a payment on a list is its status, batch, reversal link, refunded amount and the tenant of
// its order.
class PaymentReports : public testing_support::ReportsTillTest {
 protected:
  // The defaults describe a captured payment of order o1 with no batch, reversal or refund, so a
  // test names only what differs. Designated initialisers must follow the order of the members
  // here.
  struct Payment {
    std::string id;
    std::string status = "captured";
    std::string created_at = "2024-05-01T09:00:00Z";
    WriteParam batch = std::nullopt;
    WriteParam reversal_of = std::nullopt;
    std::string refunded = "0";
    std::string order = "o1";
  };
  // The order is written after the base SetUp has prepared the store. Its receipt number is set
  // separately and comes back as receiptNumber in the rows.
  void SetUp() override {
    ReportsTillTest::SetUp();
    store_order("o1", "2024-05-01T08:00:00Z");
    run("UPDATE orders SET receipt_number = 'R-1' WHERE id = 'o1'");
  }
  // The amount is fixed at 10 and the method at 1. An unset batch or reversal link is stored as
  // NULL.
  void store_payment(const Payment& payment) {
    run("INSERT INTO payments (id, tenant_id, order_id, method, provider_key, status, amount, "
        "settlement_batch_id, reversal_of_payment_id, refunded_amount, created_at) VALUES (?1, "
        "?2, ?3, 1, 'cash', ?4, 10, ?5, ?6, ?7, ?8)",
        {payment.id, tenant_id_, payment.order, payment.status, payment.batch, payment.reversal_of,
         payment.refunded, payment.created_at});
  }
  // The variance decides whether the batch's payments are reported, and the business date is
  // repeated in their rows.
  void store_batch(const std::string& id, const std::string& variance) {
    run("INSERT INTO payment_settlement_batches (id, tenant_id, provider_key, business_date, "
        "opened_at, variance_amount, created_at) VALUES (?1, ?2, 'cash', '2024-05-01', 0, ?3, 0)",
        {id, tenant_id_, variance});
  }
  // A row without a payment id gives an empty string, so it shows up as a mismatch instead of
  // being skipped.
  std::vector<std::string> listed(const std::string& target) {
    Json rows = get_json(target);
    std::vector<std::string> ids;
    for (const Json& row : rows) ids.push_back(row.value("paymentId", ""));
    return ids;
  }
};

using Ids = std::vector<std::string>;

// One set of payments is read through all four lists, so each list is also checked for what it
// leaves out. Most creation times are an hour apart, which makes newest first unambiguous within
// each list.
TEST_F(PaymentReports, EachListSelectsItsPaymentsNewestFirst) {
  store_batch("even", "0");
  store_batch("short", "-2.5");
  store_payment({.id = "plain", .created_at = "2024-05-01T09:00:00Z"});
  store_payment({.id = "later", .created_at = "2024-05-01T10:00:00Z"});
  store_payment({.id = "failed", .status = "failed"});
  store_payment({.id = "reversed", .status = "reversed", .created_at = "2024-05-01T11:00:00Z"});
  store_payment({.id = "refunded", .status = "refunded", .created_at = "2024-05-01T12:00:00Z"});
  store_payment({.id = "reversal",
                 .status = "failed",
                 .created_at = "2024-05-01T13:00:00Z",
                 .reversal_of = "plain"});
  // Still captured, but with 5 of its 10 refunded, so it belongs to both the unsettled and the
  // reversed-refunded lists.
  store_payment({.id = "partial", .created_at = "2024-05-01T14:00:00Z", .refunded = "5"});
  store_payment({.id = "balanced", .created_at = "2024-05-01T15:00:00Z", .batch = "even"});
  store_payment({.id = "off-captured", .created_at = "2024-05-01T16:00:00Z", .batch = "short"});
  store_payment({.id = "off-failed",
                 .status = "failed",
                 .created_at = "2024-05-01T17:00:00Z",
                 .batch = "short"});
  // An order of another tenant: its payment is in no list.
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t2', 'Other', "
      "'retail', 0, 0)");
  run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
      "total_amount, created_at, updated_at) VALUES ('theirs', 't2', ?1, 1, 1, 0, 1, 0, 0)",
      {register_});
  // The payment row itself carries this till's tenant; only its order belongs to the other one. It
  // would otherwise qualify as failed and as refunded, so its absence shows that the order's
  // tenant decides.
  store_payment({.id = "stray", .status = "failed", .refunded = "1", .order = "theirs"});

  EXPECT_EQ(listed("/api/payments/reports/unsettled"), (Ids{"partial", "later", "plain"}));
  EXPECT_EQ(listed("/api/payments/reports/failed"), (Ids{"off-failed", "reversal", "failed"}));
  // Three different reasons lead here: the status, a link to the payment being reversed, or a
  // refunded amount above zero.
  EXPECT_EQ(listed("/api/payments/reports/reversed-refunded"),
            (Ids{"partial", "reversal", "refunded", "reversed"}));
  // The batch's variance decides, not the payment's status. The payment in the even batch is left
  // out.
  EXPECT_EQ(listed("/api/payments/reports/settlement-variance"),
            (Ids{"off-failed", "off-captured"}));
  // The screen's other parameters narrow nothing.
  EXPECT_EQ(listed("/api/payments/reports/unsettled?providerKey=card&locationId=x&registerId=y"),
            (Ids{"partial", "later", "plain"}));

  // Joining any batch settles a payment for this list, even one with a variance of zero.
  run("UPDATE payments SET settlement_batch_id = 'even' WHERE id = 'later'");
  EXPECT_EQ(listed("/api/payments/reports/unsettled"), (Ids{"partial", "plain"}));

  Json rows = get_json("/api/payments/reports/settlement-variance");
  ASSERT_EQ(rows.size(), 2u);
  // Compared as text to fix the member names, the nulls and the number format together.
  EXPECT_EQ(rows[1].dump(),
            R"({"amount":10,"authorizationCode":null,"createdAt":"2024-05-01T16:00:00Z",)"
            R"("failureReason":null,"method":1,"orderId":"o1","paymentId":"off-captured",)"
            R"("providerKey":"cash","receiptNumber":"R-1","referenceNumber":null,)"
            R"("settlementBatchId":"short","settlementBusinessDate":"2024-05-01",)"
            R"("settlementVarianceAmount":-2.5,"status":"captured","terminalReference":null})");
  Json unbatched = get_json("/api/payments/reports/unsettled")[1];
  // Checked before the loop because indexing a missing key on this object would add it as null,
  // and the null checks would then pass.
  EXPECT_EQ(unbatched.size(), 15u);
  for (const char* key :
       {"settlementBatchId", "settlementBusinessDate", "settlementVarianceAmount"}) {
    EXPECT_TRUE(unbatched[key].is_null()) << key;
  }
}

// The 105 payments exceed the default limit of 100 by five. Zero gives no rows, a negative limit
// lifts the cap as SQLite defines it, and " 3 " with its decoded spaces still counts as 3.
TEST_F(PaymentReports, TheLimitGoesToTheStoreAsSent) {
  // No status is given, so the column default applies, and these payments still count as
  // unsettled. The minutes run modulo 60, so some times repeat and only sizes are checked.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
      "INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) "
      "SELECT 'p' || i, ?1, 'o1', 1, i, printf('2024-05-01T10:%02d:00Z', i % 60) FROM n",
      {tenant_id_});
  EXPECT_EQ(get_json("/api/payments/reports/unsettled").size(), 100u);
  EXPECT_EQ(get_json("/api/payments/reports/unsettled?limit=0"), Json::array());
  EXPECT_EQ(get_json("/api/payments/reports/unsettled?limit=-1").size(), 105u);
  EXPECT_EQ(get_json("/api/payments/reports/unsettled?limit=%203%20").size(), 3u);

  // Text that is no number makes the query itself fail. The client gets 200 with an empty list,
  // and the single warning in the log is the only sign of it.
  TestResponse letters = send("GET", "/api/payments/reports/unsettled?limit=abc");
  EXPECT_EQ(letters.status, 200u);
  EXPECT_EQ(letters.body, "[]");
  size_t warnings = 0;
  for (const std::string& line : logged_lines()) {
    if (line.find("[WARN] [reports] unsettled report read failed") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
}

// Types are matched by exact case and with no trimming, so a trailing encoded space is refused
// even though the limit tolerates spaces. The bad limit sent along does not change the answer,
// which stays the 400 for the type.
TEST_F(PaymentReports, OnlyTheFourTypesAsSpelledAreServed) {
  for (const char* type : {"Unsettled", "UNSETTLED", "other", "unsettled%20", "%20failed"}) {
    TestResponse refused = send("GET", std::string("/api/payments/reports/") + type + "?limit=abc");
    EXPECT_EQ(refused.status, 400u) << type;
    Json body = json_of(refused);
    EXPECT_EQ(body.value("error", ""), "unsupported_payment_report") << type;
    EXPECT_EQ(body.value("message", ""), "Unsupported payment report type.") << type;
  }
  // Decoded before it is matched.
  EXPECT_EQ(send("GET", "/api/payments/reports/%66ailed").status, 200u);
}

}  // namespace
}  // namespace pos
