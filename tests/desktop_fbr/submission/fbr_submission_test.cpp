// Filing a paid sale with the revenue authority, through the till's API in this process and a fake
// authority on loopback: the per-sale thread, the one-order submission and what each attempt
// leaves in `fbr_invoices` and `fiscal_exchange_logs`.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "core/desktop_fbr/submission/fbr_submission.h"
#include "tests/desktop_fbr/submission/fiscal_till_fixture.h"

namespace pos {
namespace {

using testing_support::FiscalTillTest;
using testing_support::StubReply;
using testing_support::TestResponse;

// Sells through the till's API, lets the fake authority answer, refuse or stall, and compares what
// each attempt left in the row, the exchange log and the scope log. Tests of the per-sale thread
// sell and wait with `row_after_attempts`; tests of the submission itself start from
// `deferred_sale`, whose row is still unsent, and call `submit` on a thread of their own choosing.
// The authority's reply or delay has to be set before the sale or the call, because the post can
// follow at once.
StubReply json_reply(unsigned status, const std::string& body) {
  return StubReply{status, {{"Content-Type", "application/json"}}, body};
}

class FbrSubmission : public FiscalTillTest {
 protected:
  // A sale made while the cloud is known unreachable: its row waits Pending and nothing is sent.
  std::string deferred_sale() {
    cloud_unreachable();
    std::string order = sell_trays();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits at most 5 s for the row, so a missing one fails the check below instead of hanging the
    // test.
    while (!fiscal_row(order) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fiscal_row(order).has_value());
    return order;
  }
  // Files directly, without the per-sale thread. It posts even after `cloud_unreachable`, so
  // deferring while offline is the thread's decision and not this call's.
  bool submit(const std::string& order) { return submit_order_to_authority(state(), register_, order); }
  // A sale whose post is answered with `reply`: its id and its row after that one attempt.
  std::pair<std::string, Json> sale_answered(const StubReply& reply) {
    authority_->answer_posts(reply);
    std::string order = sell_trays();
    std::optional<Json> row = row_after_attempts(order);
    EXPECT_TRUE(row.has_value());
    // A missing row has already failed the check above; the empty object only gives the caller
    // something to hold.
    return {order, row.value_or(Json::object())};
  }
};

TEST_F(FbrSubmission, APaidSaleIsFiledMomentsAfterTheReceipt) {
  fiscal_on();
  // 241 is the whole amount due, 2 x 120 plus the fee of 1, so the sale is complete and filed.
  const std::string order = sell_trays(241);
  std::optional<Json> row = row_after_attempts(order);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["status"], 2);
  EXPECT_EQ((*row)["fbrInvoiceNumber"], "FBR-1");
  EXPECT_EQ((*row)["posId"], "P-1");
  EXPECT_EQ((*row)["submittedAt"], t_);
  // A filed row keeps no retry time.
  EXPECT_TRUE((*row)["nextRetryAt"].is_null());
  const std::string snapshot = (*row)["lineSnapshot"].get<std::string>();
  // The exact text matters: `origin` is lower-case "desktop". Another test stores "Desktop" and
  // shows that such a snapshot is passed over when the order is filed.
  EXPECT_TRUE(snapshot.starts_with(R"({"lines":[)")) << snapshot;
  EXPECT_TRUE(snapshot.ends_with(R"(],"origin":"desktop","v":1})")) << snapshot;

  auto posts = authority_->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/api/IMSFiscal/GetInvoiceNumberByModel");
  ASSERT_NE(posts[0].header("content-type"), nullptr);
  EXPECT_EQ(*posts[0].header("content-type"), "application/json");
  // "Bearer " and the empty local token; the parser drops the trailing blank.
  ASSERT_NE(posts[0].header("authorization"), nullptr);
  EXPECT_EQ(*posts[0].header("authorization"), "Bearer");
  Json filed = Json::parse(posts[0].body);
  EXPECT_EQ(filed["TotalBillAmount"], 241.0);
  // USIN carries the order's receipt number, not its id, as long as the receipt number is not
  // blank.
  EXPECT_EQ(filed["USIN"], rows("SELECT receipt_number FROM orders WHERE id = ?1", {order})[0]["receiptNumber"]);

  auto logged = exchanges(order);
  // One exchange row per attempt, linked to the fiscal row through `invoiceRecordId`.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["attempt"], 1);
  EXPECT_EQ(logged[0]["runtime"], "desktop");
  EXPECT_EQ(logged[0]["success"], 1);
  EXPECT_EQ(logged[0]["httpStatus"], 200);
  EXPECT_EQ(logged[0]["createdAt"], t_);
  EXPECT_EQ(logged[0]["endpoint"], authority_->origin() + "/api/IMSFiscal/GetInvoiceNumberByModel");
  EXPECT_EQ(logged[0]["invoiceRecordId"], (*row)["id"]);
  // The order's own total already includes the fee, so the amount filed and the amount charged
  // agree.
  EXPECT_EQ(rows("SELECT total_amount FROM orders WHERE id = ?1", {order})[0]["totalAmount"], 241);
  EXPECT_NE(scope_log().find("submit outcome order_id=" + order +
                             " success=true http_status=200 fbr_code=\"100\" fbr_invoice=FBR-1"),
            std::string::npos);
}

TEST_F(FbrSubmission, TheCashierNeverWaitsForTheAuthority) {
  env_vars_.set("POS_FBR_SUBMIT_TIMEOUT_MS", "2000");  // so the held exchange ends before teardown
  fiscal_on();
  // The authority holds the reply for 10 s but the exchange gives up after 2 s. A sale that waited
  // for either would miss the one-second bound below.
  authority_->hold_posts(std::chrono::seconds(10));
  const auto started = std::chrono::steady_clock::now();
  const std::string order = sell_trays();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  std::optional<Json> row = row_after_attempts(order);
  ASSERT_TRUE(row.has_value());
  // The abandoned exchange ends as a failed attempt, leaving the row to be retried.
  EXPECT_EQ((*row)["status"], 3);
}

TEST_F(FbrSubmission, EachReplyLeavesTheRowItDeserves) {
  fiscal_on();
  const std::string html =
      "<html><body><am:fault><am:description>Gateway down</am:description></am:fault></body></html>";
  const std::string long_error(600, 'e');
  struct Case {
    StubReply reply;
    int status;
    Json number;
    Json error;
  };
  // Filing needs both an HTTP success and code 100: " 100 " passes because blanks are trimmed,
  // "100.0" does not, and code 100 under a 500 fails. A reply without error text falls back to the
  // HTTP status, a gateway page adds its description, and an `Errors` array is kept as its JSON
  // text. The 600-character error is stored whole.
  const Case cases[] = {
      {json_reply(200, R"({"Code":" 100 ","InvoiceNumber":"A1"})"), 2, "A1", nullptr},
      {json_reply(200, R"({"Code":"100.0"})"), 3, nullptr, "HTTP 200"},
      {json_reply(500, R"({"Code":"100"})"), 3, nullptr, "HTTP 500"},
      {StubReply{502, {{"Content-Type", "text/html"}}, html}, 3, nullptr, "HTTP 502: Gateway down"},
      {json_reply(200, R"({"Errors":["a","b"]})"), 3, nullptr, R"(["a","b"])"},
      {json_reply(200, Json{{"Errors", long_error}}.dump()), 3, nullptr, long_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // Each case sells anew, so its row and its single exchange belong to this reply alone.
    const auto [order, row] = sale_answered(c.reply);
    EXPECT_EQ(row["status"], c.status);
    EXPECT_EQ(row["fbrInvoiceNumber"], c.number);
    EXPECT_EQ(row["errorMessage"], c.error);
    auto logged = exchanges(order);
    ASSERT_EQ(logged.size(), 1u);
    // The exchange log keeps the raw body, including the HTML page, whatever was read from it.
    EXPECT_EQ(logged[0]["responsePayload"], c.reply.body);
    EXPECT_EQ(logged[0]["httpStatus"], c.reply.status);
    EXPECT_EQ(logged[0]["success"], c.status == 2 ? 1 : 0);
  }
  // The outcome's WARN line carries 500 of the 600 characters and says how many it left out.
  EXPECT_NE(scope_log().find("success=false http_status=200 fbr_code=null error=" + std::string(500, 'e') +
                             "\u2026(+100 chars)\n"),
            std::string::npos);
}

TEST_F(FbrSubmission, AReplyPastTheLimitIsATransportFailure) {
  env_vars_.set("POS_FBR_SUBMIT_TIMEOUT_MS", "1000");
  fiscal_on();
  // Held 3 s against a limit of 1 s, so the reply comes too late by a wide margin.
  authority_->hold_posts(std::chrono::seconds(3));
  const std::string order = sell_trays();
  std::optional<Json> row = row_after_attempts(order);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["status"], 3);
  // The retry time is the current test time, so a failed row is due again at once; the queue takes
  // a failed row whose time is this very second.
  EXPECT_EQ((*row)["nextRetryAt"], t_);
  EXPECT_TRUE((*row)["errorMessage"].is_string());
  auto logged = exchanges(order);
  ASSERT_EQ(logged.size(), 1u);
  // No reply arrived, so status and payload are null. That sets a transport failure apart from a
  // refusal, which records both.
  EXPECT_TRUE(logged[0]["httpStatus"].is_null());
  EXPECT_TRUE(logged[0]["responsePayload"].is_null());
  const std::string log = scope_log();
  const size_t line = log.find("[ERROR] [fbr] submit transport error order_id=" + order);
  ASSERT_NE(line, std::string::npos) << log;
  // Cut down to this order's one line, so the fields checked below cannot be matched in some other
  // line of the log.
  const std::string text = log.substr(line, log.find('\n', line) - line);
  // 1000 ms is logged as 1 s; the trailing blank keeps a value such as 10 from matching.
  EXPECT_NE(text.find("timeout_secs=1 "), std::string::npos) << text;
  EXPECT_NE(text.find("is_timeout=true is_connect=false is_request=false"), std::string::npos) << text;
}

TEST_F(FbrSubmission, AKpraTillFilesItsFlatFormWithoutTheTokenOnTheWire) {
  use_kpra();
  fiscal_on();
  // This token does travel, but in the body's `key` field and not in an Authorization header, as
  // the checks in the loop show.
  run("UPDATE hardware_configs SET fbr_cloud_token = 'K-SECRET' WHERE register_id = ?1", {register_});
  struct Case {
    StubReply reply;
    int status;
  };
  // An `invoice_no` under a 201 or a status of "SUCCESS" counts as filed. The string "true" for
  // `success` does not, although the reply is a 200.
  const Case cases[] = {
      {json_reply(201, R"({"invoice_no":"K-1"})"), 2},
      {json_reply(200, R"({"status":"SUCCESS"})"), 2},
      {json_reply(200, R"({"success":"true"})"), 3},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    const auto [order, row] = sale_answered(c.reply);
    EXPECT_EQ(row["status"], c.status);
    auto posts = authority_->posts();
    // The count grows by exactly one per sale, so `back()` is this sale's post.
    ASSERT_EQ(posts.size(), ++seen);
    EXPECT_EQ(posts.back().target, "/api/invoice");
    EXPECT_EQ(posts.back().header("authorization"), nullptr);
    EXPECT_EQ(Json::parse(posts.back().body)["key"], "K-SECRET");
    auto logged = exchanges(order);
    ASSERT_EQ(logged.size(), 1u);
    // The stored copy of the request has the key masked, while the post the authority received
    // carries the real one.
    EXPECT_EQ(Json::parse(logged[0]["requestPayload"].get<std::string>())["key"], "********");
  }
  EXPECT_EQ(scope_log().find("K-SECRET"), std::string::npos);
}

TEST_F(FbrSubmission, AnHttpsAuthorityIsTrustedOnlyThroughTheTestCa) {
  // A second authority with TLS; the fixture's own one stays unused here.
  testing_support::FakeAuthority secure(env_.root() / "secure", /*tls=*/true);
  fiscal_on(secure.origin());
  env_vars_.set("POS_CLOUD_CA_FILE", secure.ca_file().string());
  std::optional<Json> trusted = row_after_attempts(sell_trays());
  ASSERT_TRUE(trusted.has_value());
  EXPECT_EQ((*trusted)["status"], 2);
  ASSERT_EQ(secure.posts().size(), 1u);

  // The variable takes effect for the next exchange within the same process. The second sale then
  // fails before any HTTP reply: its status is null and the authority still counts one post.
  env_vars_.unset("POS_CLOUD_CA_FILE");
  const std::string order = sell_trays();
  std::optional<Json> refused = row_after_attempts(order);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["status"], 3);
  EXPECT_TRUE(exchanges(order)[0]["httpStatus"].is_null());
  EXPECT_EQ(secure.posts().size(), 1u);
  // `secure` is local to this test, so threads that may still be talking to it are joined before
  // it is destroyed.
  join_sale_threads();
}

TEST_F(FbrSubmission, OneOrderIsFiledByOneCallAtATime) {
  fiscal_on();
  const std::string order = deferred_sale();
  // Holding the reply for 1.5 s leaves a window in which the first call is certainly still under
  // way.
  authority_->hold_posts(std::chrono::milliseconds(1500));
  std::future<bool> first = std::async(std::launch::async, [&] { return submit(order); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Once the post has reached the authority, the first call has the order in flight. Calling
  // `submit` earlier could let the second call win.
  while (authority_->posts().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(authority_->posts().size(), 1u);
  // The second call returns false at once instead of waiting for the first, and posts nothing.
  EXPECT_FALSE(submit(order));
  EXPECT_NE(scope_log().find("submit skipped order_id=" + order + " reason=already_in_flight"), std::string::npos);
  // Still 0 while the reply is held: an attempt is counted, and its exchange written, only once
  // its outcome is known.
  EXPECT_EQ((*fiscal_row(order))["attempts"], 0);
  EXPECT_TRUE(exchanges(order).empty());
  // Waits for the held call to finish, after which the order can be submitted again.
  EXPECT_TRUE(first.get());

  // Afterwards the order is no longer in flight: the next call finds it Submitted, sends nothing
  // and writes no attempt.
  EXPECT_TRUE(submit(order));
  EXPECT_EQ(authority_->posts().size(), 1u);
  EXPECT_EQ((*fiscal_row(order))["attempts"], 1);
  EXPECT_EQ(exchanges(order).size(), 1u);
  EXPECT_NE(scope_log().find("submit skipped order_id=" + order + " register_id=" + register_ +
                             " reason=already_submitted"),
            std::string::npos);
}

TEST_F(FbrSubmission, SkippedRowsStaleSnapshotsAndBlankReceiptsAreStillFiled) {
  fiscal_on();
  const std::string order = deferred_sale();
  // Status 4 is Skipped, which the queue never takes but a direct call still files. The snapshot's
  // origin "Desktop" differs from the expected "desktop" only in case, and that is enough to fall
  // back to the live order lines.
  run("UPDATE fbr_invoices SET status = 4, line_snapshot = ?1 WHERE order_id = ?2",
      {R"({"lines":[],"origin":"Desktop","v":1})", order});
  run("UPDATE orders SET receipt_number = '  ' WHERE id = ?1", {order});
  EXPECT_TRUE(submit(order));
  EXPECT_EQ((*fiscal_row(order))["status"], 2);
  auto posts = authority_->posts();
  ASSERT_EQ(posts.size(), 1u);
  Json filed = Json::parse(posts[0].body);
  // The receipt number is only blanks, so the order id stands in as USIN.
  EXPECT_EQ(filed["USIN"], order);
  ASSERT_EQ(filed["Items"].size(), 2u);  // the live Tray line and the fee line
  EXPECT_EQ(filed["Items"][0]["ItemName"], "Tray");
  EXPECT_NE(scope_log().find("[WARN] [fbr] submit without line snapshot order_id=" + order + "; using live order_items"),
            std::string::npos);
}

TEST_F(FbrSubmission, InvoiceTotalsThatDoNotReconcileAreNeverSent) {
  fiscal_on();
  const std::string order = deferred_sale();
  // Here the origin is the expected "desktop", so the empty snapshot is used rather than passed
  // over, and its lines cannot add up to the 241 of the row.
  run("UPDATE fbr_invoices SET line_snapshot = ?1 WHERE order_id = ?2", {R"({"lines":[],"origin":"desktop","v":1})", order});
  EXPECT_FALSE(submit(order));
  EXPECT_TRUE(authority_->posts().empty());
  Json row = *fiscal_row(order);
  // Counted as a failed attempt with its own exchange row, although nothing was sent; the null
  // HTTP status below tells that from a refusal by the authority.
  EXPECT_EQ(row["attempts"], 1);
  EXPECT_EQ(row["status"], 3);
  EXPECT_TRUE(row["errorMessage"].get<std::string>().starts_with("Invoice lines do not reconcile")) << row;
  auto logged = exchanges(order);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["success"], 0);
  EXPECT_TRUE(logged[0]["httpStatus"].is_null());
  EXPECT_TRUE(logged[0]["responsePayload"].is_null());
  EXPECT_EQ(logged[0]["errorMessage"], row["errorMessage"]);
}

TEST_F(FbrSubmission, WithoutAConfigurationNothingIsTouched) {
  fiscal_on();
  const std::string order = deferred_sale();
  // Switched off only after the sale, so there is a waiting row that the call could have changed.
  run("UPDATE hardware_configs SET fbr_enabled = 0 WHERE register_id = ?1", {register_});
  EXPECT_FALSE(submit(order));
  // A missing configuration is not an attempt: the row stays as it was and only a WARN line is
  // left.
  EXPECT_EQ((*fiscal_row(order))["attempts"], 0);
  EXPECT_TRUE(exchanges(order).empty());
  EXPECT_NE(scope_log().find("[WARN] [fbr] submit skipped order_id=" + order + " register_id=" + register_ +
                             " reason=config_unavailable fbr.enabled=false"),
            std::string::npos);
}

TEST_F(FbrSubmission, WithFiscalReportingOffASaleLeavesNoFiscalTrace) {
  // 240 is the full price here, since without reporting no fee is added.
  const std::string order = sell_trays(240);
  join_sale_threads();
  EXPECT_FALSE(fiscal_row(order).has_value());
  // Not even a skipped or deferred line is logged.
  EXPECT_EQ(scope_log().find("[fbr]"), std::string::npos);
}

TEST_F(FbrSubmission, AnOfflineTillDefersTheSale) {
  fiscal_on();
  const std::string order = deferred_sale();
  join_sale_threads();
  Json row = *fiscal_row(order);
  // Pending with no retry time: the queue finds such a row by its age, from 120 s on.
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["totalAmount"], 241);
  EXPECT_TRUE(row["nextRetryAt"].is_null());
  // `requests()` covers probes as well as posts, so the authority was not contacted in any way.
  EXPECT_TRUE(authority_->requests().empty());
  EXPECT_NE(scope_log().find("submit deferred order_id=" + order + " register_id=" + register_ +
                             " reason=terminal_offline"),
            std::string::npos);
}

TEST_F(FbrSubmission, AnOrderPaidInTwoPaymentsIsFiledOnceAfterTheCompletingOne) {
  fiscal_on();
  // 100 of 241 leaves the order open (status 0), and nothing is to be filed for it yet.
  const std::string order = sell_trays(100);
  ASSERT_EQ(rows("SELECT status FROM orders WHERE id = ?1", {order})[0]["status"], 0);
  // The missing 141 completes the order, and this payment is what starts the filing.
  TestResponse paid = send("POST", "/api/orders/" + order + "/payments",
                           Json{{"payments", Json::array({{{"method", 1}, {"amount", 141}}})}}.dump());
  ASSERT_EQ(paid.status, 200u) << paid.body;
  std::optional<Json> row = row_after_attempts(order);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["status"], 2);
  // Joined before counting, so a second post from a thread that is still running could not slip
  // past the check.
  join_sale_threads();
  EXPECT_EQ(authority_->posts().size(), 1u);
  EXPECT_EQ(exchanges(order).size(), 1u);
}

}  // namespace
}  // namespace pos
