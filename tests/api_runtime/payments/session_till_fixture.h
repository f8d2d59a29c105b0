#pragma once
// An onboarded till over HTTP with the owner signed in, its own register, and direct access to
// its store: orders and payments written as order creation leaves them (ISO `created_at` texts),
// tenant settings, and reads of the session tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {

struct Tender {
  int method;  // 1 cash
  double amount;
};

class SessionTillTest : public ::testing::Test {
 protected:
  void SetUp() override { start_till(1); }

  void start_till(int industry) {
    till_ = std::make_unique<OnboardedTill>(industry);
    ASSERT_TRUE(till_->ready());
    testing_support::TestResponse context = till_->send("GET", "/api/terminals/context");
    ASSERT_EQ(context.status, 200u) << context.body;
    register_ = Json::parse(context.body)["registers"][0]["id"].get<std::string>();
  }

  testing_support::TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}) {
    return till_->send(method, target, body);
  }

  static Json json_of(const testing_support::TestResponse& response) {
    return Json::parse(response.body, nullptr, false);
  }

  // Opens a session of the till's register; fails the test unless it answers 200.
  Json open(double opening_float) {
    Json body = {{"registerId", register_}, {"openingFloat", opening_float}};
    testing_support::TestResponse opened = send("POST", "/api/registersessions/open", body.dump());
    EXPECT_EQ(opened.status, 200u) << opened.body;
    return json_of(opened);
  }

  testing_support::TestResponse post_to(const Json& session, const std::string& action, const Json& body) {
    return send("POST", "/api/registersessions/" + session["id"].get<std::string>() + "/" + action,
                body.dump());
  }

  Json current() {
    testing_support::TestResponse answer = send("GET", "/api/registersessions/current?registerId=" + register_);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json_of(answer);
  }

  // An order of the till's register with its tenders, taken at the register in its open session
  // (in none when `in_session` is false, as a till that needs no session takes them);
  // `created_at` defaults to now.
  void add_order(const std::vector<Tender>& tenders, int status = 1,
                 const std::string& created_at = now_iso8601(), bool in_session = true) {
    std::string order_id = new_clock_uuid_text();
    // The order's total is what its tenders paid: none of it is change handed back.
    double total = 0;
    for (const Tender& tender : tenders) total += tender.amount > 0 ? tender.amount : 0;
    run("INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, ?6, ?5, ?5)",
        {order_id, till_->tenant_id(), register_, std::to_string(status), created_at,
         Json(total).dump()});
    for (const Tender& tender : tenders) {
      run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at, "
          "register_id, session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CASE WHEN ?8 = '1' THEN "
          "(SELECT id FROM register_sessions WHERE register_id = ?7 AND status = 1) END)",
          {new_clock_uuid_text(), till_->tenant_id(), order_id, std::to_string(tender.method),
           Json(tender.amount).dump(), created_at, register_, in_session ? "1" : "0"});
    }
  }

  void set_setting(const std::string& key, const std::string& value) {
    run("INSERT INTO tenant_settings (id, tenant_id, key, value, updated_at) VALUES (?1, ?2, ?3, "
        "?4, 0) ON CONFLICT(tenant_id, key) DO UPDATE SET value = excluded.value",
        {new_clock_uuid_text(), till_->tenant_id(), key, value});
  }

  void run(const std::string& sql, const WriteParams& params = {}) {
    auto ran = execute_sql(till_->scope_dir(), sql, params);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  Json rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto result = query_rows_json(till_->scope_dir(), sql, params);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json::array();
  }

  std::unique_ptr<OnboardedTill> till_;
  std::string register_;
};

}  // namespace pos::testing_support
