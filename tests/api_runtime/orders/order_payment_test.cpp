// Paying an open sale over the till's API: partial and completing payments with their replays,
// the refusals that write nothing, how amounts are read, the fiscal fee, and two payments of one
// order at the same moment.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/api_runtime/orders/order_payment.h"
#include "tests/api_runtime/orders/order_till_fixture.h"
#include "tests/support/fake_authority.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The tender id a keyed payment must store, computed here from its definition.
std::string expected_tender_id(const std::string& text) {
  // Of the 32 digest bytes the first 16 are used, giving 32 hex digits cut into groups of 8, 4, 4,
  // 4 and 12. Working this out apart from the till's code means that a change to the stored id
  // format fails the test.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char byte[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// The helpers here post payments to an open sale of 100 and read the stored order, tenders and
// stock, so a test can compare the answer with what was really written.
class OrderPayment : public testing_support::OrderTillTest {
 protected:
  void SetUp() override {
    // The base setup has to come first, since the session is opened on the till it starts.
    OrderTillTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open_session());
    // Counts each start and then hands the work to the real starter, so tests can see whether a
    // payment left something to do after the sale without stopping that work from running.
    set_after_sale_thread_starter([this](std::function<void()> body) {
      ++after_sale_threads_;
      return start_background_thread(std::move(body));
    });
  }

  // Two Cakes (no tax rate), line total 100, total 100, no tenders: stored open.
  std::string open_order() {
    // Without tenders the order stays at status 0 and takes no stock yet; the payment that
    // completes it does that.
    Json body{{"items", Json::array({line(p2_, "Cake", 2, 50)})}};
    TestResponse created = post_order(body);
    EXPECT_EQ(created.status, 201u) << created.body;
    Json order = json_of(created);
    EXPECT_EQ(order["totalAmount"], 100.0);
    EXPECT_EQ(order["status"], 0);
    return order.value("id", "");
  }

  TestResponse pay(const std::string& order_id, const Json& body) {
    return pay_text(order_id, body.dump());
  }
  // Sends the body untouched, which lets a test post text that is not JSON.
  TestResponse pay_text(const std::string& order_id, const std::string& body) {
    return send("POST", "/api/orders/" + order_id + "/payments", body);
  }
  // The amount is a Json value so that a test can send a number, numeric text or a word. Method 1,
  // the default, is cash.
  static Json tender(const Json& amount, int method = 1) {
    return Json{{"method", method}, {"amount", amount}};
  }
  static Json keyed(const std::string& key, const Json& amount, int method = 1) {
    return Json{{"idempotencyKey", key}, {"payments", Json::array({tender(amount, method)})}};
  }

  void expect_error(const TestResponse& answer, unsigned status, const std::string& code,
                    const std::string& message = {}) {
    // Uses EXPECT, so a mismatch is reported and the test goes on. An empty message means that the
    // message text is not compared.
    EXPECT_EQ(answer.status, status) << answer.body;
    Json body = json_of(answer);
    EXPECT_EQ(body.value("error", ""), code) << answer.body;
    if (!message.empty()) {
      EXPECT_EQ(body.value("message", ""), message);
    }
  }

  Json stored_order(const std::string& id) {
    // Returns null unless exactly one row is found, so a missing order fails the caller's
    // comparison.
    auto found = rows("SELECT amount_paid, status FROM orders WHERE id = ?1", {id});
    return found.size() == 1 ? found[0] : Json();
  }
  int64_t tenders_of(const std::string& id) {
    return static_cast<int64_t>(rows("SELECT id FROM payments WHERE order_id = ?1", {id}).size());
  }

  // Atomic because payments may run on several threads at once, as the last test does.
  std::atomic<int> after_sale_threads_{0};
};

TEST_F(OrderPayment, APartialPaymentThenTheCompletingOneTakeTheStockOnceAndReplaysWriteNothing) {
  const std::string order = open_order();

  // 40 of 100 leaves the order open, so neither stock nor after-sale work may be touched yet.
  TestResponse first = pay(order, keyed("pay-0000001", 40));
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json_of(first)["amountPaid"], 40.0);
  EXPECT_EQ(json_of(first)["status"], 0);
  EXPECT_EQ(json_of(first)["id"], order);
  auto stored = rows("SELECT * FROM payments WHERE order_id = ?1", {order});
  ASSERT_EQ(stored.size(), 1u);
  // The id is derived from tenant, order, key and the tender's position in the request, so the
  // same request leads to the same id again and can be recognised.
  EXPECT_EQ(stored[0]["id"], expected_tender_id(tenant_id_ + "|" + order + "|pay-0000001|0"));
  EXPECT_EQ(stored[0]["amount"], 40);
  EXPECT_EQ(stored[0]["isRefunded"], 0);
  EXPECT_EQ(stock_of(p2_), 10);
  EXPECT_EQ(after_sale_threads_.load(), 0);

  // The same key must answer with the order as it stands and add nothing: still one tender and 40
  // paid, not 80.
  TestResponse replay = pay(order, keyed("pay-0000001", 40));
  ASSERT_EQ(replay.status, 200u) << replay.body;
  EXPECT_EQ(json_of(replay)["amountPaid"], 40);
  EXPECT_EQ(tenders_of(order), 1);
  EXPECT_EQ(stored_order(order)["amountPaid"], 40);

  // 40 + 60 reaches the total, so this payment alone sets status 1 and takes the two Cakes from
  // stock, 10 to 8.
  TestResponse completing = pay(order, keyed("pay-0000002", 60, 2));
  ASSERT_EQ(completing.status, 200u) << completing.body;
  Json view = json_of(completing);
  EXPECT_EQ(view["status"], 1);
  EXPECT_EQ(view["amountPaid"], 100.0);
  ASSERT_EQ(view["payments"].size(), 1u) << "the view lists the tenders stored before";
  EXPECT_EQ(view["payments"][0]["amount"], 40);
  EXPECT_TRUE(view["printReceipt"].is_object());
  EXPECT_EQ(stored_order(order), (Json{{"amountPaid", 100}, {"status", 1}}));
  EXPECT_EQ(stock_of(p2_), 8);
  // The register files no fiscal invoices: nothing is left for after the sale.
  EXPECT_EQ(after_sale_threads_.load(), 0);

  // A new key on a paid order is a new payment and is refused.
  expect_error(pay(order, keyed("pay-0000003", 5)), 409, "order_already_paid",
               "Order is already paid.");
  // A known key still gets 200 after the order is paid, so replays have to be recognised before
  // the paid check. Otherwise a till repeating a request whose answer it missed would be told of a
  // conflict.
  TestResponse late_replay = pay(order, keyed("pay-0000001", 40));
  ASSERT_EQ(late_replay.status, 200u) << late_replay.body;
  EXPECT_EQ(json_of(late_replay)["status"], 1);
  EXPECT_EQ(tenders_of(order), 2);
  EXPECT_EQ(stock_of(p2_), 8);
  EXPECT_EQ(after_sale_threads_.load(), 0);
}

TEST_F(OrderPayment, RefusalsWriteNothing) {
  const std::string voided = open_order();
  // Set directly in the table, so the order is voided without any tender or refund having been
  // recorded.
  run("UPDATE orders SET status = 2 WHERE id = ?1", {voided});
  const Json tenders = Json::array({tender(40)});
  struct Case {
    const char* name;
    std::string order;
    std::string body;
    unsigned status;
    const char* code;
    const char* message;
  };
  // The body is checked before the order is looked at: no tenders for an unknown order is 400
  // rather than 404, and bad tenders for the voided order are 400 rather than 409. An empty
  // message leaves the text unchecked.
  const Case cases[] = {
      {"voided", voided, Json{{"payments", tenders}}.dump(), 409, "order_voided",
       "Cannot pay a voided order."},
      {"empty tenders, unknown order", "nope", R"({"payments":[]})", 400, "payments_required",
       "At least one payment is required."},
      {"array body", voided, "[]", 400, "payments_required", ""},
      {"tenders not an array", voided, R"({"payments":{}})", 400, "payments_required", ""},
      {"no tenders", voided, R"({"idempotencyKey":"pay-0000001"})", 400, "payments_required", ""},
      {"not JSON", voided, "{", 400, "invalid_json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(pay_text(c.order, c.body), c.status, c.code, c.message);
  }
  // Checked by hand because this answer has no body, and `expect_error` expects a JSON error.
  TestResponse missing = pay("nope", Json{{"payments", tenders}});
  EXPECT_EQ(missing.status, 404u);
  EXPECT_TRUE(missing.body.empty());
  // Counts the whole table, so a tender written under any order id would show.
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(stored_order(voided), (Json{{"amountPaid", 0}, {"status", 2}}));
}

TEST_F(OrderPayment, AmountsCountAsSentAndUnkeyedRequestsRecordEveryTime) {
  const std::string order = open_order();
  TestResponse numeric_text = pay(order, Json{{"payments", Json::array({tender("25.5")})}});
  ASSERT_EQ(numeric_text.status, 200u) << numeric_text.body;
  EXPECT_EQ(json_of(numeric_text)["amountPaid"], 25.5);
  // A word counts as 0 but the tender is still recorded: the sum stays at 25.5 and a second row
  // appears.
  TestResponse word = pay(order, Json{{"payments", Json::array({tender("abc")})}});
  ASSERT_EQ(word.status, 200u) << word.body;
  EXPECT_EQ(json_of(word)["amountPaid"], 25.5);
  EXPECT_EQ(rows("SELECT amount FROM payments WHERE order_id = ?1 ORDER BY rowid", {order}),
            (std::vector<Json>{{{"amount", 25.5}}, {{"amount", 0}}}));
  // No key: the same request twice is two tenders, each with its own id.
  TestResponse again = pay(order, Json{{"payments", Json::array({tender("25.5")})}});
  ASSERT_EQ(again.status, 200u) << again.body;
  // 25.5 + 0 + 25.5; the order is still short of 100 and stays open.
  EXPECT_EQ(json_of(again)["amountPaid"], 51.0);
  EXPECT_EQ(tenders_of(order), 3);

  // Two tenders of one request: the card first, the cash keeping what is left and giving the rest
  // of what was handed over back as change, whatever change the body stated; the other members
  // stored as read.
  const std::string over = open_order();
  // The card's 20 is taken from the total of 100 first, so the cash keeps 80 of its stated 100.
  // Out of the 150 handed over, 70 goes back as change, not the 30 stated here.
  Json cash{{"method", "1"}, {"amount", 100}, {"amountPaid", 150}, {"changeAmount", 30},
            {"cardLast4", "  "}, {"referenceNumber", " R-1 "}, {"isRefunded", true},
            {"createdBy", "someone"}, {"id", "body-id"}};
  TestResponse paid = pay(over, Json{{"payments", Json::array({cash, tender(20, 2)})}});
  ASSERT_EQ(paid.status, 200u) << paid.body;
  EXPECT_EQ(json_of(paid)["amountPaid"], 100.0);
  EXPECT_EQ(json_of(paid)["status"], 1);
  // The rows keep the order of the request even though the card is counted first, so index 0 is
  // the cash.
  auto stored = rows("SELECT * FROM payments WHERE order_id = ?1 ORDER BY rowid", {over});
  ASSERT_EQ(stored.size(), 2u);
  // Paying an order does not take the tender's own id or createdBy, although
  // `build_payment_row_insert` stores both when they are given to it directly.
  EXPECT_NE(stored[0]["id"], "body-id");
  EXPECT_NE(stored[0]["id"], stored[1]["id"]);
  EXPECT_EQ(stored[0]["method"], 1);
  EXPECT_EQ(stored[0]["amount"], 80);
  EXPECT_EQ(stored[0]["amountPaid"], 150);
  EXPECT_EQ(stored[0]["changeAmount"], 70);
  EXPECT_TRUE(stored[0]["cardLast4"].is_null());
  EXPECT_EQ(stored[0]["referenceNumber"], "R-1");
  EXPECT_EQ(stored[0]["isRefunded"], 0);
  EXPECT_TRUE(stored[0]["createdBy"].is_null());
  EXPECT_EQ(stored_order(over)["amountPaid"], 100);
  // Only the second order was completed, so two Cakes are gone; the first one, at 51 of 100, has
  // taken none.
  EXPECT_EQ(stock_of(p2_), 8);
}

TEST_F(OrderPayment, TheFiscalFeeIsDueOnTopOfTheTotal) {
  const std::string order = open_order();  // the register's settings row exists from here
  testing_support::FakeAuthority authority(env_.root() / "authority");
  run("UPDATE hardware_configs SET fbr_enabled = 1, fbr_pos_id = 'P-1', fbr_local_base_url = ?1 "
      "WHERE register_id = ?2",
      {authority.origin(), register_});
  // 100 covers the goods but not the fee of 1, so the order stays open and the stock stays at 10.
  TestResponse short_of_fee = pay(order, keyed("pay-0000001", 100));
  ASSERT_EQ(short_of_fee.status, 200u) << short_of_fee.body;
  EXPECT_EQ(json_of(short_of_fee)["status"], 0);
  EXPECT_EQ(stock_of(p2_), 10);
  // 100 + 1 = 101 pays total and fee, and only now does the sale complete.
  TestResponse with_fee = pay(order, keyed("pay-0000002", 1));
  ASSERT_EQ(with_fee.status, 200u) << with_fee.body;
  EXPECT_EQ(json_of(with_fee)["status"], 1);
  EXPECT_EQ(json_of(with_fee)["amountPaid"], 101.0);
  EXPECT_EQ(stock_of(p2_), 8);
  // The partial payment started no after-sale thread; the completing one started exactly one.
  EXPECT_EQ(after_sale_threads_.load(), 1);
  // The completing payment files the sale once.
  shutdown_background_threads(std::chrono::seconds(5));
  // The filing runs on its own thread, so its row and the authority's posts are read only after
  // the background threads have been shut down.
  EXPECT_EQ(rows("SELECT status FROM fbr_invoices WHERE order_id = ?1", {order}),
            (std::vector<Json>{{{"status", 2}}}));
  EXPECT_EQ(authority.posts().size(), 1u);
}

// Handler level, so that both payments run inside this process at once. Several rounds make it
// likely that the two really meet inside a payment; every round must hold the invariant.
TEST_F(OrderPayment, TwoPaymentsOfOneOrderAtOnceCountEachTenderOnceAndCompleteOnce) {
  // Built on the same data directory as the running till, so orders opened over the API can be
  // paid here by calling the handler directly.
  ApiState state;
  state.data_dir = scope_dir_;
  state.industry_code = 1;
  state.sale = sale_services();
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string order = open_order();
    // Leaves exactly 60 due, so either of the two payments below completes the order alone. If
    // both were accepted, 160 would be recorded.
    ASSERT_EQ(pay(order, keyed("pay-first-" + std::to_string(round), 40)).status, 200u);
    const int threads_before = after_sale_threads_.load();

    ApiResponse answers[2];
    // Each thread waits until the other has arrived, so the two calls begin as close together as
    // possible.
    std::latch start(2);
    auto pay_sixty = [&](int which) {
      // The request carries no key, so the second payment cannot pass as a replay of the first and
      // must be refused as already paid.
      ApiRequest request{"POST", "/api/orders/" + order + "/payments", {},
                         Json{{"payments", Json::array({tender(60)})}}.dump()};
      RouteArgs args;
      // Calling the handler skips the routing that would take the id from the path, so it is
      // handed over here.
      args.params.emplace_back("id", order);
      start.arrive_and_wait();
      // Each thread writes only its own slot, and the slots are read after both joins, so no lock
      // is needed.
      answers[which] = pay_order(state, request, args);
    };
    std::thread a(pay_sixty, 0), b(pay_sixty, 1);
    a.join();
    b.join();

    int paid = 0, refused = 0;
    for (const ApiResponse& answer : answers) {
      Json body = Json::parse(answer.body, nullptr, false);
      if (answer.status == 200 && body["status"] == 1) ++paid;
      if (answer.status == 409 && body["error"] == "order_already_paid") ++refused;
    }
    // Either thread may win, so the outcomes are counted instead of being tied to an index.
    EXPECT_EQ(paid, 1) << answers[0].body << answers[1].body;
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(stored_order(order), (Json{{"amountPaid", 100}, {"status", 1}}));
    EXPECT_EQ(rows("SELECT amount FROM payments WHERE order_id = ?1 ORDER BY rowid", {order}),
              (std::vector<Json>{{{"amount", 40}}, {{"amount", 60}}}));
    // Each round sells two Cakes once: 8 left after the first round and 2 after the fourth. A sale
    // completed twice would take four. More than five rounds would need more than the ten in
    // stock.
    EXPECT_EQ(stock_of(p2_), 10 - 2 * (round + 1));
    // The register files nothing, so neither payment leaves work for after the sale.
    EXPECT_EQ(after_sale_threads_.load(), threads_before);
  }
}

}  // namespace
}  // namespace pos
