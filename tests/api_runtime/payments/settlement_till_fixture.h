#pragma once
// The till in the test's process with the clock held at 2026-03-05T10:00:00Z, the owner signed in,
// and direct store access for the payments a test settles: each payment is the one tender of an
// order of its own, written as a test needs it (provider key, status, amount).
#include <gtest/gtest.h>

#include <string>

#include "core/base/time_ids.h"
#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos::testing_support {

class SettlementTillTest : public OrderTillTest {
 protected:
  static constexpr int64_t kPinnedMs = 1772704800000;  // 2026-03-05T10:00:00Z

  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kPinnedMs); });
    OrderTillTest::SetUp();
  }

  void add_payment(const std::string& id, const std::string& provider_key, double amount,
                   const std::string& status = "captured") {
    const std::string order_id = "order-" + id;
    run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) VALUES (?1, ?2, ?3, 1, 0, 0, ?4, ?5, ?5)",
        {order_id, tenant_id_, register_, Json(amount).dump(), now_iso8601()});
    run("INSERT INTO payments (id, tenant_id, order_id, method, provider_key, status, amount, "
        "created_at) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7)",
        {id, tenant_id_, order_id, provider_key, status, Json(amount).dump(),
         std::to_string(kPinnedMs)});
  }

  TestResponse post(const std::string& target, const Json& body) {
    return send("POST", target, body.dump());
  }
  // A new batch of `body`; its id.
  std::string open_batch(const Json& body = Json::object()) {
    TestResponse opened = post("/api/payments/settlements", body);
    EXPECT_EQ(opened.status, 201u) << opened.body;
    Json batch = json_of(opened);
    return batch.is_object() ? batch.value("id", "") : "";
  }
  TestResponse batch_action(const std::string& id, const std::string& action, const Json& body) {
    return post("/api/payments/settlements/" + id + "/" + action, body);
  }

  Json batch_row(const std::string& id) {
    std::vector<Json> found = rows(
        "SELECT status, expected_amount, settled_amount, variance_amount, notes, closed_at, "
        "updated_at FROM payment_settlement_batches WHERE id = ?1",
        {id});
    return found.size() == 1 ? found[0] : Json();
  }
  // The batch each of the payments carries, in order, null for none.
  Json batches_of(const std::vector<std::string>& payment_ids) {
    Json batches = Json::array();
    for (const std::string& id : payment_ids) {
      std::vector<Json> found =
          rows("SELECT settlement_batch_id FROM payments WHERE id = ?1", {id});
      batches.push_back(found.size() == 1 ? found[0]["settlementBatchId"] : Json());
    }
    return batches;
  }

  // A user of the role (2 manager, 3 cashier) made by the owner; the session stays the owner's.
  void add_user(const std::string& email, int role, const std::string& password) {
    TestResponse created = post("/api/users", Json{{"email", email},
                                                   {"role", role},
                                                   {"password", password},
                                                   {"firstName", "Staff"}});
    ASSERT_EQ(created.status, 201u) << created.body;
  }
  // The till keeps one session: signing in replaces the one before.
  void sign_in_as(const std::string& email, const std::string& password) {
    TestResponse login = post("/api/auth/login", Json{{"identifier", email}, {"password", password}});
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }

  static void expect_error(const TestResponse& answer, unsigned status, const std::string& code,
                           const std::string& message = {}) {
    EXPECT_EQ(answer.status, status) << answer.body;
    Json body = json_of(answer);
    EXPECT_EQ(body.is_object() ? body.value("error", "") : "", code) << answer.body;
    if (!message.empty() && body.is_object()) {
      EXPECT_EQ(body.value("message", ""), message);
    }
  }
};

}  // namespace pos::testing_support
