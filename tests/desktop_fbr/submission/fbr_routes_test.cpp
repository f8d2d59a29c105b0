// The fiscal routes through the till's API: one order's fiscal view and its manual retry, the
// health of the configured endpoint, and a return's credit note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/time_ids.h"
#include "core/desktop_fbr/pos_settings.h"
#include "tests/desktop_fbr/submission/fiscal_till_fixture.h"

namespace pos {
namespace {

using testing_support::FiscalTillTest;
using testing_support::StubReply;
using testing_support::TestResponse;

// Drives the fiscal routes over sales made before or after reporting is switched on, since that
// moment decides whether an order already has a fiscal row. `unreported_sale` gives an order
// without one, which the retry route can then create, and `return_of` writes a return straight
// into the store for the credit note tests. Answers are checked against the stored rows, the scope
// log and the requests the fake authority saw, so a route that answers well but sends or writes
// too much still fails.
class FbrRoutes : public FiscalTillTest {
 protected:
  std::string receipt_of(const std::string& order) {
    return rows("SELECT receipt_number FROM orders WHERE id = ?1", {order})[0]["receiptNumber"].get<std::string>();
  }
  // A sale made while reporting is off: no row.
  std::string unreported_sale() {
    const std::string order = sell_trays();
    // Joined so that no thread of this sale is still running when a test calls `fiscal_on` next.
    join_sale_threads();
    return order;
  }
  // A return of `order` as the returns route stores it, without a credit note.
  std::string return_of(const std::string& order) {
    const std::string id = new_clock_uuid_text();
    // The old timestamp differs from the test clock, so a later `updated_at` of `t_` proves that
    // recording the credit note wrote the row.
    run("INSERT INTO returns (id, tenant_id, original_order_id, return_number, status, subtotal_amount, "
        "tax_amount, total_amount, refund_method, reason, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "'RET-1', 2, 120, 0, 120, 1, 'damaged', ?4, ?4)",
        {id, tenant_id_, order, "2020-01-01T00:00:00Z"});
    return id;
  }
};

TEST_F(FbrRoutes, AFiledSaleShowsItsViewAndARetryAnswersItWithoutSendingAgain) {
  fiscal_on();
  const std::string order = sell_trays();
  ASSERT_TRUE(row_after_attempts(order).has_value());
  // Compared as text, so key order and the explicit null of `errorMessage` are part of what the
  // route promises.
  const std::string view = Json{{"attempts", 1},          {"errorMessage", nullptr}, {"invoiceNumber", "FBR-1"},
                                {"posId", "P-1"},         {"qrPayload", "FBR-1"},    {"status", "Submitted"},
                                {"submittedAt", t_},      {"usin", receipt_of(order)}}
                               .dump();
  TestResponse shown = send("GET", "/api/fbr/orders/" + order);
  EXPECT_EQ(shown.status, 200u);
  EXPECT_EQ(shown.body, view);

  TestResponse retried = send("POST", "/api/fbr/orders/" + order + "/retry");
  EXPECT_EQ(retried.status, 200u);
  EXPECT_EQ(retried.body, view);
  // Still the one post of the sale itself: a retry of a submitted order answers from the stored
  // row.
  EXPECT_EQ(authority_->posts().size(), 1u);
}

TEST_F(FbrRoutes, UnknownOrdersAndOrdersWithoutARowAnswer404WithNoBody) {
  // This order exists but has no fiscal row, while `o-17` below does not exist at all; viewing the
  // one and retrying the other both give a bare 404.
  const std::string order = unreported_sale();
  TestResponse shown = send("GET", "/api/fbr/orders/" + order);
  EXPECT_EQ(shown.status, 404u);
  EXPECT_EQ(shown.body, "");

  TestResponse retried = send("POST", "/api/fbr/orders/o-17/retry");
  EXPECT_EQ(retried.status, 404u);
  EXPECT_EQ(retried.body, "");
  const std::string log = scope_log();
  EXPECT_NE(log.find("retry requested order_id=o-17"), std::string::npos);
  EXPECT_NE(log.find("retry failed order_id=o-17 reason=order_not_found"), std::string::npos);
}

TEST_F(FbrRoutes, ARetryCreatesTheMissingRowWithTheFeeAndAnswers422WhenNothingIsFiled) {
  const std::string off = unreported_sale();
  // With reporting off the retry still creates the row, but has nowhere to file it. The 422
  // therefore carries the order's view, Pending, rather than an error object.
  TestResponse refused = send("POST", "/api/fbr/orders/" + off + "/retry");
  EXPECT_EQ(refused.status, 422u);
  std::optional<Json> row = fiscal_row(off);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["status"], 1);
  EXPECT_EQ((*row)["totalAmount"], 240);  // no configuration: no fee
  EXPECT_EQ(Json::parse(refused.body)["status"], "Pending");

  // Sold before `fiscal_on`, so this order too has no row until the retry creates one, now with a
  // fee configured.
  const std::string on = unreported_sale();
  fiscal_on();
  authority_->answer_posts(StubReply{500, {{"Content-Type", "application/json"}}, "{}"});
  // A fractional total stored as text: the row must hold 250.5 plus the fee of 1, which is 251.5,
  // so the amount may be neither rounded nor cut to a whole number.
  run("UPDATE orders SET total_amount = '250.5' WHERE id = ?1", {on});
  TestResponse failed = send("POST", "/api/fbr/orders/" + on + "/retry");
  EXPECT_EQ(failed.status, 422u);
  row = fiscal_row(on);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["totalAmount"], 251.5);
  // Failed rather than Pending, because this time a post was made and answered 500.
  EXPECT_EQ((*row)["status"], 3);
  EXPECT_NE(scope_log().find("retry failed order_id=" + on + " register_id=" + register_ + " api_status=422"),
            std::string::npos);
}

TEST_F(FbrRoutes, ARetryAfterARefundFilesTheSaleInTheMethodItWasPaid) {
  // Paid by card (method 2) while reporting is off. The refund below gives one Tray back in cash
  // (method 1), so the order has seen both methods by the time it is filed.
  Json card_sale{{"items", Json::array({line(tray_, "Tray", 2, 120)})},
                 {"payments", Json::array({{{"method", 2}, {"amount", 240}}})}};
  TestResponse sold = post_order(card_sale);
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order = json_of(sold).value("id", "");
  join_sale_threads();
  TestResponse refunded = send("POST", "/api/returns/orders/" + order,
                               Json{{"refundMethod", 1},
                                    {"items", Json::array({{{"productId", tray_}, {"quantity", 1}}})}}
                                   .dump());
  ASSERT_EQ(refunded.status, 201u) << refunded.body;

  // Switched on only after the refund, so the retry makes the first and only filing and its post
  // is the one examined.
  fiscal_on();
  TestResponse retried = send("POST", "/api/fbr/orders/" + order + "/retry");
  ASSERT_EQ(retried.status, 200u) << retried.body;
  auto posts = authority_->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body)["PaymentMode"], 2) << "card, not mixed: the cash went back";
}

TEST_F(FbrRoutes, HealthProbesTheConfiguredEndpointOnly) {
  // Without reporting the route answers unhealthy by itself; the empty request list shows that
  // nothing was probed.
  TestResponse off = send("GET", "/api/fbr/health?registerId=" + register_);
  EXPECT_EQ(off.body, R"({"healthy":false})");
  EXPECT_TRUE(authority_->requests().empty());

  fiscal_on();
  struct Case {
    unsigned status;
    bool healthy;
  };
  // A 400 counts as healthy because the endpoint did answer, while a 500 does not. The route's own
  // status is 200 either way; only the body tells the two apart.
  for (const Case& c : std::vector<Case>{{200, true}, {400, true}, {500, false}}) {
    authority_->answer_gets(StubReply{c.status, {}, ""});
    TestResponse probed = send("GET", "/api/fbr/health?registerId=" + register_);
    EXPECT_EQ(probed.status, 200u);
    EXPECT_EQ(probed.body, c.healthy ? R"({"healthy":true})" : R"({"healthy":false})") << c.status;
  }

  // A blank register is the main register, here the only one reporting.
  run("UPDATE hardware_configs SET fbr_enabled = 0 WHERE register_id = ?1", {register_});
  // The UPDATE that follows can change only a row that exists, so the main register's settings are
  // loaded first.
  ASSERT_TRUE(load_pos_settings(state(), "local-register-main", false).ok());
  run("UPDATE hardware_configs SET fbr_enabled = 1, fbr_pos_id = 'P-1', fbr_mode = 'LocalIms', "
      "fbr_local_base_url = ?1 WHERE register_id = 'local-register-main'",
      {authority_->origin()});
  authority_->answer_gets(StubReply{200, {}, ""});
  // The query decodes to two spaces. The sale register was just switched off, so a healthy answer
  // can come only from the main register's configuration.
  EXPECT_EQ(send("GET", "/api/fbr/health?registerId=%20%20").body, R"({"healthy":true})");
  EXPECT_EQ(send("GET", "/api/fbr/health?registerId=" + register_).body, R"({"healthy":false})");
}

TEST_F(FbrRoutes, ACreditNoteIsRecordedOnceOnTheReturn) {
  TestResponse missing = send("POST", "/api/fbr/returns/r-404/credit-note");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"return_not_found","message":"Return not found.","runtime":"desktop-native"})");

  const std::string id = return_of(unreported_sale());
  TestResponse recorded = send("POST", "/api/fbr/returns/" + id + "/credit-note");
  ASSERT_EQ(recorded.status, 200u) << recorded.body;
  Json answer = json_of(recorded);
  EXPECT_EQ(answer["id"], id);
  EXPECT_EQ(answer["fbrCreditNoteNumber"], "CN-" + id);
  EXPECT_EQ(answer["creditNoteNumber"], "CN-" + id);
  EXPECT_EQ(answer["fbrStatus"], "Credit note recorded locally");
  // The submission time is the test clock's `t_`, which the repeat below must still show after the
  // clock has moved.
  EXPECT_EQ(answer["fbrCreditNoteSubmittedAt"], t_);
  EXPECT_EQ(answer["success"], true);
  EXPECT_TRUE(answer["errorMessage"].is_null());

  // A minute later, a second recording would carry a new time. The identical body and the
  // unchanged `updated_at` show that the repeat returns what is stored and writes nothing. The
  // lambda copies the milliseconds, so it does not depend on the fixture.
  platform::set_wall_clock_for_tests([ms = t_ms_ + 60000] { return platform::ticks_from_unix_ms(ms); });
  TestResponse again = send("POST", "/api/fbr/returns/" + id + "/credit-note");
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body, recorded.body);
  EXPECT_EQ(rows("SELECT updated_at FROM returns WHERE id = ?1", {id})[0]["updatedAt"], t_);
}

TEST_F(FbrRoutes, ACreditNoteTheStoreRefusesIsNeverAnsweredAsRecorded) {
  const std::string id = return_of(unreported_sale());
  // Aborts each UPDATE on `returns` while reads still work, so the route finds the return and
  // fails only when it records the note.
  run("CREATE TRIGGER refuse_credit_note BEFORE UPDATE ON returns BEGIN SELECT RAISE(ABORT, 'refused'); END");
  TestResponse refused = send("POST", "/api/fbr/returns/" + id + "/credit-note");
  EXPECT_NE(refused.status, 200u);
  EXPECT_EQ(json_of(refused)["error"], "credit_note_record_failed");
  // The note's number must stay null, or a later call would take the return for one already
  // recorded.
  EXPECT_TRUE(rows("SELECT fbr_credit_note_number FROM returns WHERE id = ?1", {id})[0]["fbrCreditNoteNumber"].is_null());

  // A layout without returns (the restaurant's) has no return to record.
  run("DROP TRIGGER refuse_credit_note");
  // Renaming makes the table missing under its usual name. The trigger is dropped first, so the
  // 404 comes from the missing table and not from a refused write.
  run("ALTER TABLE returns RENAME TO returns_elsewhere");
  EXPECT_EQ(send("POST", "/api/fbr/returns/" + id + "/credit-note").status, 404u);
}

}  // namespace
}  // namespace pos
