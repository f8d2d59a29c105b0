// Ringing up a sale over the till's API: the session rule, tax and totals, the stored rows and
// stock, the view, replays (also one that loses the race to a competing checkout), refusals that
// store nothing, open orders, the fiscal fee and the filing handed off after a filed sale alone,
// settings changed between sales, the idempotency key rule, restaurant orders, a write the store
// aborts, the customer's name, and a sale whose process dies in the middle of its write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/api_runtime/orders/order_creation.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_lifecycle.h"
#include "tests/api_runtime/orders/order_till_fixture.h"
#include "tests/support/fake_authority.h"
#include "tests/api_runtime/orders/sale_effects_fixture.h"
#include "tests/support/settable_clock.h"

namespace pos {
namespace {

using testing_support::TestResponse;

class OrderCreation : public testing_support::OrderTillTest {
 protected:
  // Counts the after-sale threads started and starts them as the till does.
  void count_after_sale_threads() {
    set_after_sale_thread_starter([this](std::function<void()> body) {
      ++after_sale_threads_;
      return start_background_thread(std::move(body));
    });
  }

  void expect_error(const TestResponse& answer, unsigned status, const std::string& code,
                    const std::string& message = {}) {
    EXPECT_EQ(answer.status, status) << answer.body;
    Json body = json_of(answer);
    EXPECT_EQ(body.value("error", ""), code) << answer.body;
    if (!message.empty()) {
      EXPECT_EQ(body.value("message", ""), message);
    }
  }

  // From now on the till's register files its sales with `authority`.
  void file_sales_with(const testing_support::FakeAuthority& authority) {
    // The register's settings row exists once a sale has asked for its fee.
    Json probe = tea_and_cake("chk-probe-01");
    probe.erase("payments");
    ASSERT_EQ(post_order(probe).status, 201u);
    run("UPDATE hardware_configs SET fbr_enabled = 1, fbr_pos_id = 'P-1', fbr_local_base_url = ?1 "
        "WHERE register_id = ?2",
        {authority.origin(), register_});
  }

  std::atomic<int> after_sale_threads_{0};
};

TEST_F(OrderCreation, RingsUpAPaidSaleWithTaxStockAndItsView) {
  use_fallback_tax();
  count_after_sale_threads();

  expect_error(post_order(tea_and_cake("chk-0000001")), 409, "register_session_required",
               "Open a register session before taking orders.");
  EXPECT_EQ(count("orders"), 0);
  ASSERT_NO_FATAL_FAILURE(open_session());

  TestResponse sold = post_order(tea_and_cake("chk-0000001"));
  ASSERT_EQ(sold.status, 201u) << sold.body;
  Json order = json_of(sold);
  EXPECT_EQ(sold.body, order.dump()) << "keys in byte order, floats written as floats";
  EXPECT_EQ(order["subtotalAmount"], 140.0);
  EXPECT_EQ(order["taxAmount"], 11.8);
  EXPECT_EQ(order["totalAmount"], 151.8);
  EXPECT_EQ(order["amountPaid"], 151.8);
  EXPECT_EQ(order["status"], 1);
  ASSERT_EQ(order["items"].size(), 2u);
  EXPECT_EQ(order["items"][0]["taxRate"], 0.05);
  EXPECT_EQ(order["items"][1]["taxRate"], 0.17);
  for (const Json& item : order["items"]) {
    EXPECT_NE(item["id"], p1_);
    EXPECT_NE(item["id"], p2_);
  }
  std::string created_digits = std::regex_replace(order["createdAt"].get<std::string>(),
                                                  std::regex("[^0-9]"), "");
  EXPECT_TRUE(std::regex_match(order["receiptNumber"].get<std::string>(),
                               std::regex(created_digits + "[1-9][0-9]{2}")))
      << order["receiptNumber"];
  // The cash tender keeps what was due and gives the rest back as change, with the till's own
  // status, refund flag and time.
  EXPECT_EQ(order["payments"], Json::array({{{"method", 1},
                                             {"amount", 151.8},
                                             {"amountPaid", 200.0},
                                             {"changeAmount", 48.2},
                                             {"status", "captured"},
                                             {"isRefunded", false},
                                             {"createdAt", order["createdAt"]}}}));
  EXPECT_TRUE(order["printReceipt"].is_object());
  EXPECT_TRUE(order["kitchenTicket"].is_object());

  auto stored = rows("SELECT * FROM orders");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["createdAt"], order["createdAt"]);
  EXPECT_TRUE(std::regex_match(stored[0]["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(stored[0]["tipAmount"], 0);
  EXPECT_EQ(stored[0]["idempotencyKey"], "chk-0000001");
  auto lines = rows("SELECT id FROM order_items ORDER BY rowid");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], order["items"][0]["id"]);
  EXPECT_EQ(lines[1]["id"], order["items"][1]["id"]);
  EXPECT_EQ(count("payments"), 1);
  EXPECT_EQ(stock_of(p1_), 8);
  EXPECT_EQ(stock_of(p2_), 9);
  // The register files no fiscal invoices: nothing is left for after the sale.
  EXPECT_EQ(after_sale_threads_.load(), 0);

  TestResponse fetched = send("GET", "/api/orders/" + order["id"].get<std::string>());
  ASSERT_EQ(fetched.status, 200u) << fetched.body;
  Json view = json_of(fetched);
  EXPECT_TRUE(view["status"].is_number_integer());
  EXPECT_EQ(view["status"], 1);
  EXPECT_EQ(view["items"][0]["productId"], p1_);
  EXPECT_EQ(view["items"][0]["itemCode"], "S1");
  ASSERT_EQ(view["payments"].size(), 1u);
  EXPECT_EQ(view["payments"][0]["method"], 1);
  EXPECT_EQ(view["printReceipt"]["paymentMethodLabel"], "Cash");
  EXPECT_EQ(view["receiptNumber"], order["receiptNumber"]);

  TestResponse missing = send("GET", "/api/orders/nope");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_TRUE(missing.body.empty());

  // The same product sold again: a new order, and the first order's lines keep their ids.
  Json again = tea_and_cake("chk-0000002");
  again["items"].erase(1);
  TestResponse second = post_order(again);
  ASSERT_EQ(second.status, 201u) << second.body;
  EXPECT_NE(json_of(second)["id"], order["id"]);
  EXPECT_EQ(rows("SELECT id FROM order_items WHERE order_id = ?1 ORDER BY rowid",
                 {order["id"].get<std::string>()}),
            lines);
  EXPECT_EQ(stock_of(p1_), 6);
  EXPECT_EQ(after_sale_threads_.load(), 0);
}

TEST_F(OrderCreation, ARetriedCheckoutAnswersTheStoredOrderAndDrawsNothing) {
  use_fallback_tax();
  ASSERT_NO_FATAL_FAILURE(open_session());
  std::atomic<int> draws{0};
  set_receipt_random_source([&]() -> std::optional<uint32_t> { return ++draws; });
  TestResponse first = post_order(tea_and_cake("chk-0000001"));
  ASSERT_EQ(first.status, 201u) << first.body;
  int draws_of_first = draws.load();
  count_after_sale_threads();

  // A replay answers whatever the rest of the body says, even after the session closed.
  run("UPDATE register_sessions SET status = 2");
  Json changed = tea_and_cake("chk-0000001");
  changed["items"] = Json::array();
  TestResponse replay = post_order(changed);
  ASSERT_EQ(replay.status, 201u) << replay.body;
  EXPECT_EQ(json_of(replay)["id"], json_of(first)["id"]);
  EXPECT_EQ(json_of(replay)["receiptNumber"], json_of(first)["receiptNumber"]);
  EXPECT_EQ(json_of(replay)["items"].size(), 2u);
  EXPECT_EQ(count("orders"), 1);
  EXPECT_EQ(count("order_items"), 2);
  EXPECT_EQ(count("payments"), 1);
  EXPECT_EQ(stock_of(p1_), 8);
  EXPECT_EQ(draws.load(), draws_of_first);
  EXPECT_EQ(after_sale_threads_.load(), 0);
}

TEST_F(OrderCreation, ACheckoutThatLosesTheRaceToItsRetryAnswersTheRetrysOrder) {
  use_fallback_tax();
  ASSERT_NO_FATAL_FAILURE(open_session());
  TestResponse competing;
  // Held after its replay lookup found nothing, the request lets the retry complete first.
  set_order_creation_hook([&] { competing = post_order(tea_and_cake("chk-race-01")); });
  TestResponse held = post_order(tea_and_cake("chk-race-01"));

  ASSERT_EQ(competing.status, 201u) << competing.body;
  ASSERT_EQ(held.status, 201u) << held.body;
  EXPECT_EQ(json_of(held)["id"], json_of(competing)["id"]);
  EXPECT_EQ(json_of(held)["receiptNumber"], json_of(competing)["receiptNumber"]);
  EXPECT_EQ(count("orders"), 1);
  EXPECT_EQ(count("payments"), 1);
  EXPECT_EQ(stock_of(p1_), 8);
  EXPECT_EQ(stock_of(p2_), 9);
}

TEST_F(OrderCreation, RefusalsStoreNothing) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  Json ghost = tea_and_cake("chk-0000001");
  ghost["items"].push_back(line("no-such-product", "Ghost", 1, 5));
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    unsigned status;
    std::string code;
    std::string message;
  };
  const std::string sale = "/api/orders?registerId=" + register_;
  const Case cases[] = {
      {"unknown product", sale, ghost.dump(), 422, "order_item_unknown_product",
       "These line items reference products that are not in the catalog: Ghost. Re-add them "
       "from the catalog before charging."},
      {"no register", "/api/orders", "not json", 400, "register_id_required",
       "Register ID and user required"},
      {"blank register", "/api/orders?registerId=%20", "not json", 400, "register_id_required",
       "Register ID and user required"},
      {"empty register", "/api/orders?registerId=", "{}", 400, "register_id_required",
       "Register ID and user required"},
      {"body not JSON", sale, "{", 400, "invalid_json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(send("POST", c.target, c.body), c.status, c.code, c.message);
  }
  EXPECT_EQ(count("orders"), 0);
  EXPECT_EQ(count("order_items"), 0);
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(stock_of(p1_), 10);
}

TEST_F(OrderCreation, AnOrderPaidLessThanDueIsStoredOpenWithItsTenders) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  count_after_sale_threads();
  Json body = tea_and_cake("chk-0000001");
  // A paid figure in the body counts for nothing: the order is paid what its tenders keep.
  body["amountPaid"] = 5800;
  body["payments"] = Json::array({{{"method", 1}, {"amount", 100}}});
  TestResponse open = post_order(body);
  ASSERT_EQ(open.status, 201u) << open.body;
  EXPECT_EQ(json_of(open)["status"], 0);
  EXPECT_EQ(json_of(open)["amountPaid"], 100.0);
  EXPECT_EQ(rows("SELECT status FROM orders")[0]["status"], 0);
  auto tenders = rows("SELECT amount FROM payments");
  ASSERT_EQ(tenders.size(), 1u);
  EXPECT_EQ(tenders[0]["amount"], 100);
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(after_sale_threads_.load(), 0);
}

TEST_F(OrderCreation, TheFiscalFeeIsDueOnTopOfTheTotalButNotStoredInIt) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  count_after_sale_threads();
  testing_support::FakeAuthority authority(env_.root() / "authority");
  ASSERT_NO_FATAL_FAILURE(file_sales_with(authority));

  // Per-line tax at the catalog's rates: the 140 of the lines and the Tea's 5 % of 100.
  Json exact = tea_and_cake("chk-0000001");
  exact["payments"][0]["amount"] = 145;
  TestResponse open = post_order(exact);
  ASSERT_EQ(open.status, 201u) << open.body;
  EXPECT_EQ(json_of(open)["totalAmount"], 145.0);
  EXPECT_EQ(json_of(open)["status"], 0);
  EXPECT_FALSE(json_of(open).contains("fbrInvoice")) << open.body;

  Json with_fee = tea_and_cake("chk-0000002");
  with_fee["payments"][0]["amount"] = 146;
  TestResponse paid = post_order(with_fee);
  ASSERT_EQ(paid.status, 201u) << paid.body;
  EXPECT_EQ(json_of(paid)["status"], 1);
  EXPECT_EQ(json_of(paid)["totalAmount"], 145.0);
  EXPECT_EQ(stock_of(p1_), 8);
  // Its answer and receipt show the fiscal row the sale stored, not yet numbered.
  EXPECT_EQ(json_of(paid)["fbrInvoice"]["status"], "Pending") << paid.body;
  EXPECT_EQ(json_of(paid)["printReceipt"]["fbrInvoice"], json_of(paid)["fbrInvoice"]);
  // Its filing is handed off once, on a thread the till stops at shutdown.
  EXPECT_EQ(after_sale_threads_.load(), 1);
  EXPECT_GE(registered_background_thread_count(), 1u);

  // The paid sale alone is filed; once the authority accepts it, the fee joins the stored total.
  shutdown_background_threads(std::chrono::seconds(5));
  const std::string paid_id = json_of(paid)["id"].get<std::string>();
  EXPECT_EQ(rows("SELECT order_id, status, total_amount FROM fbr_invoices"),
            (std::vector<Json>{{{"orderId", paid_id}, {"status", 2}, {"totalAmount", 146}}}));
  EXPECT_EQ(rows("SELECT total_amount FROM orders WHERE id = ?1", {paid_id})[0]["totalAmount"], 146);
  EXPECT_EQ(authority.posts().size(), 1u);
}

// Whichever write makes an order paid (the sale itself, the payment that completes it, the update
// that cuts a tab to what was paid), the filing is handed off after it exactly when that write
// stored the sale's fiscal row: a register that reports nothing wakes no thread.
TEST_F(OrderCreation, OnlyAPaidSaleThatStoredItsFiscalRowHandsOffItsFiling) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  count_after_sale_threads();
  const Json tea_and_cake_lines = Json::array({line(p1_, "Tea", 2, 50), line(p2_, "Cake", 1, 40)});
  auto open_order = [&](double paid) {
    Json body{{"items", tea_and_cake_lines}};
    if (paid > 0) body["payments"] = Json::array({{{"method", 1}, {"amount", paid}}});
    TestResponse opened = post_order(body);
    EXPECT_EQ(json_of(opened)["status"], 0) << opened.body;
    return json_of(opened).value("id", "");
  };
  struct Way {
    const char* name;
    // Pays an order in full, the fiscal fee `fee` included; answers the order and the answer.
    std::function<std::pair<std::string, TestResponse>(double fee)> pay;
  };
  const Way ways[] = {
      {"sale", [&](double) {
         TestResponse sold = post_order(Json{{"items", tea_and_cake_lines},
                                             {"payments", Json::array({{{"method", 1}, {"amount", 200}}})}});
         return std::pair{json_of(sold).value("id", ""), sold};
       }},
      {"completing payment", [&](double) {
         std::string id = open_order(0);
         return std::pair{id, send("POST", "/api/orders/" + id + "/payments",
                                   Json{{"payments", Json::array({{{"method", 1}, {"amount", 200}}})}}.dump())};
       }},
      {"tab cut to what was paid", [&](double fee) {
         std::string id = open_order(100 + fee);
         return std::pair{id, send("PUT", "/api/orders/" + id,
                                   Json{{"items", Json::array({line(p2_, "Cake", 2, 50)})}}.dump())};
       }},
  };
  testing_support::FakeAuthority authority(env_.root() / "authority");
  for (const bool filing : {false, true}) {
    if (filing) {
      ASSERT_NO_FATAL_FAILURE(file_sales_with(authority));
    }
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (filing ? " on a filing register" : ""));
      const int threads_before = after_sale_threads_.load();
      auto [id, answer] = way.pay(filing ? 1.0 : 0.0);
      ASSERT_LT(answer.status, 300u) << answer.body;
      EXPECT_EQ(json_of(answer)["status"], 1) << answer.body;
      EXPECT_EQ(after_sale_threads_.load() - threads_before, filing ? 1 : 0);
      EXPECT_EQ(rows("SELECT id FROM fbr_invoices WHERE order_id = ?1", {id}).size(), filing ? 1u : 0u);
    }
  }
  // Each handed-off filing reaches the authority.
  shutdown_background_threads(std::chrono::seconds(5));
  EXPECT_EQ(authority.posts().size(), std::size(ways));
}

// What a sale reads of the settings and modules is kept between sales; a change through the
// settings screen or straight in the store is seen by the very next sale.
TEST_F(OrderCreation, ASettingChangedBetweenSalesIsSeenByTheNextSale) {
  expect_error(post_order(tea_and_cake("chk-0000001")), 409, "register_session_required");
  TestResponse off = send("PUT", "/api/settings",
                          Json{{"session", {{"requireOpenSession", false}}}}.dump());
  ASSERT_EQ(off.status, 200u) << off.body;
  EXPECT_EQ(post_order(tea_and_cake("chk-0000001")).status, 201u);

  set_setting("session.requireOpenSession", "true");
  expect_error(post_order(tea_and_cake("chk-0000002")), 409, "register_session_required");

  ASSERT_EQ(rows("SELECT 1 FROM feature_flags WHERE key = 'EnableRegisterSessions'").size(), 1u);
  run("UPDATE feature_flags SET value = 'false' WHERE key = 'EnableRegisterSessions'");
  EXPECT_EQ(post_order(tea_and_cake("chk-0000002")).status, 201u);
}

// The tax settings, the open session and the receipt header are kept between sales: a change of
// any of them is seen by the very next sale.
TEST_F(OrderCreation, WhatASaleKeepsIsReadAgainOnceItChanges) {
  use_fallback_tax();
  ASSERT_NO_FATAL_FAILURE(open_session());
  TestResponse first = post_order(tea_and_cake("chk-0000001"));
  ASSERT_EQ(first.status, 201u) << first.body;
  EXPECT_EQ(json_of(first)["taxAmount"], 11.8);
  EXPECT_EQ(first.body.find("Thanks from the corner shop"), std::string::npos);

  set_setting("tax.universalRate", "0.1");
  set_setting("branding.receiptHeaderText", "Thanks from the corner shop");
  TestResponse second = post_order(tea_and_cake("chk-0000002"));
  ASSERT_EQ(second.status, 201u) << second.body;
  EXPECT_EQ(json_of(second)["taxAmount"], 9.0);
  EXPECT_NE(second.body.find("Thanks from the corner shop"), std::string::npos) << second.body;

  run("UPDATE register_sessions SET status = 2 WHERE register_id = ?1", {register_});
  expect_error(post_order(tea_and_cake("chk-0000003")), 409, "register_session_required");
}

TEST_F(OrderCreation, OnlyAWellFormedIdempotencyKeyMakesACheckoutReplayable) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  auto checkout = [&](const std::string& key) {
    Json body = tea_and_cake(key);
    body["amountPaid"] = 0;  // open orders: the stock stays out of it
    TestResponse answer = post_order(body);
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return json_of(answer);
  };
  for (const std::string key : {"abc", "chk 0000003"}) {
    SCOPED_TRACE(key);
    Json first = checkout(key);
    Json second = checkout(key);
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_TRUE(first["idempotencyKey"].is_null());
  }
  Json padded = checkout("\u00a0chk-0000004\u00a0");
  EXPECT_EQ(padded["idempotencyKey"], "chk-0000004");
  EXPECT_EQ(checkout("chk-0000004")["id"], padded["id"]);

  std::string longest(128, 'k');
  EXPECT_EQ(checkout(longest)["idempotencyKey"], longest);
  EXPECT_TRUE(checkout(longest + "k")["idempotencyKey"].is_null());
  EXPECT_EQ(count("orders"), 7);
}

TEST_F(OrderCreation, ReceiptNumbersOfOneSecondAreNeverGivenTwice) {
  use_fallback_tax();
  ASSERT_NO_FATAL_FAILURE(open_session());
  // The clock held in the middle of one second, the random words chosen by the test.
  const int64_t held_ms = (platform::wall_clock_ticks() - platform::kUnixEpochTicks) / 10000 / 1000 *
                              1000 + 500;
  platform::set_wall_clock_for_tests([=] { return platform::ticks_from_unix_ms(held_ms); });
  std::vector<uint32_t> words = {5, 5, 6, 7, 8};
  size_t next_word = 0;
  set_receipt_random_source([&]() -> std::optional<uint32_t> {
    return next_word < words.size() ? words[next_word++] : 9;
  });

  Json first = json_of(post_order(tea_and_cake("chk-second-1")));
  Json second = json_of(post_order(tea_and_cake("chk-second-2")));
  const std::string created_at = first["createdAt"].get<std::string>();
  const std::string digits = std::regex_replace(created_at, std::regex("[^0-9]"), "");
  EXPECT_EQ(first["receiptNumber"], digits + "105");
  EXPECT_EQ(second["receiptNumber"], digits + "106");
  EXPECT_EQ(second["createdAt"], created_at);

  // An order stored by someone else in that second holds 107: the draw of 7 is drawn again.
  auto store_numbers = [&](int from, int to) {
    run("WITH RECURSIVE n(x) AS (SELECT CAST(?1 AS INTEGER) UNION ALL SELECT x + 1 FROM n WHERE "
        "x < CAST(?2 AS INTEGER)) "
        "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, receipt_number, created_at, updated_at) SELECT 'seeded-' || x, ?3, ?4, 1, "
        "0, 0, 0, ?5 || x, ?6, ?6 FROM n",
        {std::to_string(from), std::to_string(to), tenant_id_, register_, digits, created_at});
  };
  store_numbers(107, 107);
  EXPECT_EQ(json_of(post_order(tea_and_cake("chk-second-3")))["receiptNumber"], digits + "108");

  store_numbers(109, 999);
  store_numbers(100, 104);
  int64_t orders_before = count("orders");
  expect_error(post_order(tea_and_cake("chk-second-4")), 409, "receipt_numbers_exhausted",
               "Every receipt number of this second is in use. Try again in a moment.");
  EXPECT_EQ(count("orders"), orders_before);
}

TEST_F(OrderCreation, AThreadThatCannotStartFailsTheAnswerButKeepsTheSale) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  set_after_sale_thread_starter(
      [](std::function<void()>) -> Status { return fail("failed to spawn thread: no threads"); });
  // A sale that files nothing needs no thread, so none failing to start can fail it.
  TestResponse unfiled = post_order(tea_and_cake("chk-0000001"));
  ASSERT_EQ(unfiled.status, 201u) << unfiled.body;
  EXPECT_EQ(stock_of(p1_), 8);

  testing_support::FakeAuthority authority(env_.root() / "authority");
  ASSERT_NO_FATAL_FAILURE(file_sales_with(authority));
  TestResponse answer = post_order(tea_and_cake("chk-0000002"));
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(json_of(answer),
            Json({{"error", "route handler panicked or was cancelled: failed to spawn thread: no "
                            "threads"}}));
  auto filed = rows("SELECT o.status, i.status AS filing FROM orders o JOIN fbr_invoices i ON "
                    "i.order_id = o.id");
  EXPECT_EQ(filed, (std::vector<Json>{{{"status", 1}, {"filing", 1}}}))
      << "the sale is kept with the row its filing is retried from";
  EXPECT_EQ(stock_of(p1_), 6);
}

TEST_F(OrderCreation, AWriteTheStoreAbortsLeavesNoRowOfTheOrder) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  run("CREATE TRIGGER abort_second_tender BEFORE INSERT ON payments WHEN (SELECT COUNT(*) FROM "
      "payments WHERE order_id = NEW.order_id) = 1 BEGIN SELECT RAISE(ABORT, 'second tender "
      "refused'); END");
  Json body = tea_and_cake("chk-0000001");
  body["payments"].push_back({{"method", 2}, {"amount", 10}});
  expect_error(post_order(body), 500, "order_insert_failed", "second tender refused");
  EXPECT_EQ(count("orders"), 0);
  EXPECT_EQ(count("order_items"), 0);
  EXPECT_EQ(count("payments"), 0);
  EXPECT_EQ(stock_of(p1_), 10);
}

TEST_F(OrderCreation, TheViewNamesTheCustomerAndABlankCustomerIsNone) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  run("INSERT INTO customers (id, tenant_id, first_name, last_name, created_at) VALUES ('c-1', "
      "?1, ' Amna ', 'Raza', 0)",
      {tenant_id_});
  Json named = tea_and_cake("chk-0000001");
  named["customerId"] = " c-1 ";
  TestResponse sold = post_order(named);
  ASSERT_EQ(sold.status, 201u) << sold.body;
  EXPECT_EQ(json_of(sold)["customerId"], "c-1");
  EXPECT_EQ(json_of(sold)["customerName"], "Amna Raza");
  TestResponse fetched = send("GET", "/api/orders/" + json_of(sold)["id"].get<std::string>());
  EXPECT_EQ(json_of(fetched)["customerName"], "Amna Raza");

  Json blank = tea_and_cake("chk-0000002");
  blank["customerId"] = "   ";
  TestResponse anonymous = post_order(blank);
  ASSERT_EQ(anonymous.status, 201u) << anonymous.body;
  EXPECT_TRUE(json_of(anonymous)["customerId"].is_null());
  EXPECT_FALSE(json_of(anonymous).contains("customerName"));
  auto stored = rows("SELECT customer_id FROM orders WHERE id = ?1",
                     {json_of(anonymous)["id"].get<std::string>()});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0]["customerId"].is_null());
}

class RestaurantOrderCreation : public testing_support::OrderTillTest {
 protected:
  void SetUp() override { start_till(4); }
};

TEST_F(RestaurantOrderCreation, WritesTheTableColumnsMovesNoStockAndNamesTheTable) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  run("INSERT INTO dining_tables (id, tenant_id, location_id, name, created_at, updated_at) "
      "VALUES ('t-1', ?1, ?2, ' Patio ', 0, 0)",
      {tenant_id_, location_});
  Json body = tea_and_cake("chk-0000001");
  body["diningTableId"] = "t-1";
  body["seatLabel"] = " A2 ";
  body["guestCount"] = "3";
  body["orderType"] = 2;
  body["serviceChargeAmount"] = 5;
  body["deliveryCharge"] = "2.5";
  TestResponse sold = post_order(body);
  ASSERT_EQ(sold.status, 201u) << sold.body;
  EXPECT_EQ(json_of(sold)["status"], 1);

  auto stored = rows("SELECT * FROM orders");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["serviceChargeAmount"], 5);
  EXPECT_EQ(stored[0]["tipAmount"], 0);
  EXPECT_EQ(stored[0]["diningTableId"], "t-1");
  EXPECT_EQ(stored[0]["guestCount"], 3);
  EXPECT_EQ(stored[0]["seatLabel"], "A2");
  EXPECT_EQ(stored[0]["orderType"], 2);
  EXPECT_EQ(stored[0]["deliveryChargeAmount"], 0) << "a dine-in carries no delivery charge";
  EXPECT_EQ(stored[0]["idempotencyKey"], "chk-0000001");
  EXPECT_EQ(stored[0]["totalAmount"], 150) << "with the Tea's 5 % tax";
  EXPECT_EQ(stock_of(p1_), 10);
  EXPECT_EQ(stock_of(p2_), 10);

  TestResponse fetched = send("GET", "/api/orders/" + json_of(sold)["id"].get<std::string>());
  ASSERT_EQ(fetched.status, 200u) << fetched.body;
  EXPECT_EQ(json_of(fetched)["tableName"], "Patio");
  EXPECT_EQ(json_of(fetched)["printReceipt"]["tableName"], "Patio");
}

// A paid sale whose process is killed inside its write, after the order rows and before the stock
// and the remembered price: the store must show the whole sale or none of it.
class PaidSaleKilled : public testing_support::SaleEffectsFixture {
 protected:
  // Rings up two of "p1" at 55 in a child process, which kills itself after the order rows when
  // `kill` is set; answers how the child ended.
  int sell_in_child(bool kill) {
    // The child opens the store afresh: a connection must not cross a fork. No check of the
    // store runs beside it in this process while it forks.
    clear_cached_state(state_.data_dir);
    wait_for_store_checks();
    pid_t child = fork();
    if (child == 0) {
      ApiState state = state_;
      // Dies at the first stock row the sale changes, after its order rows were written.
      if (kill) {
        (void)with_connection(state.data_dir, [](sqlite3* db) -> Status {
          sqlite3_update_hook(
              db,
              [](void*, int, const char*, const char* table, sqlite3_int64) {
                if (std::string_view(table) == "inventory_levels") ::raise(SIGKILL);
              },
              nullptr);
          return {};
        });
      }
      state.sale.start_after_sale_thread = [](std::function<void()>) { return Status{}; };
      Json body = {{"items", Json::array({{{"productId", "p1"}, {"quantity", 2}, {"unitPrice", 55},
                                           {"lineTotal", 110}}})},
                   {"payments", Json::array({{{"method", 1}, {"amount", 110}}})}};
      ApiResponse answer = create_order(state, ApiRequest{"POST", "/api/orders",
                                                          {{"registerId", "reg-1"}}, body.dump()},
                                        RouteArgs{});
      if (answer.status != 201) std::fprintf(stderr, "sale answered %u %s\n", answer.status, answer.body.c_str());
      ::_exit(answer.status == 201 ? 0 : 3);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
  }
  int64_t count(const std::string& table) {
    auto rows = query_rows_json(state_.data_dir, "SELECT COUNT(*) AS n FROM " + table, {});
    return rows.ok() && !rows->empty() ? rows->front()["n"].get<int64_t>() : -1;
  }
};

TEST_F(PaidSaleKilled, LeavesEitherTheWholeSaleOrNoneOfIt) {
  add_product("p1", "50");
  add_level("p1", "10");
  set_setting("pricing.useLastUsedPrice", "true");
  set_setting("session.requireOpenSession", "false");
  run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
      "('reg-1', 'local-tenant', 'local-store-main', 'R', 0, 0)");

  int killed = sell_in_child(true);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  for (const char* table : {"orders", "order_items", "payments"}) EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(level("p1"), 10);
  EXPECT_EQ(price("p1"), 50);

  int sold = sell_in_child(false);
  ASSERT_TRUE(WIFEXITED(sold) && WEXITSTATUS(sold) == 0) << sold;
  for (const char* table : {"orders", "order_items", "payments"}) EXPECT_EQ(count(table), 1) << table;
  EXPECT_EQ(level("p1"), 8);
  EXPECT_EQ(price("p1"), 55);
}

}  // namespace
}  // namespace pos
