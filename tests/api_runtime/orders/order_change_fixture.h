#pragma once
// The in-process till of the order tests with a session open and helpers to ring up the open and
// paid sales that updates, voids and returns then change.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos::testing_support {

class OrderChangeTest : public OrderTillTest {
 protected:
  void SetUp() override {
    OrderTillTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open_session());
  }

  // 2 Tea at 50 and 1 Cake at 50: total 150.
  Json tea_and_cake_lines() const {
    return Json::array({line(p1_, "Tea", 2, 50), line(p2_, "Cake", 1, 50)});
  }

  void expect_error(const TestResponse& answer, unsigned status, const std::string& code,
                    const std::string& message = {}) {
    EXPECT_EQ(answer.status, status) << answer.body;
    Json body = json_of(answer);
    EXPECT_EQ(body.is_object() ? body.value("error", "") : "", code) << answer.body;
    if (!message.empty()) {
      EXPECT_EQ(body.value("message", ""), message);
    }
  }

  // The till's cashier, made by the owner on first use, signed in from now on.
  void sign_in_as_cashier() {
    if (!cashier_made_) {
      TestResponse created = send("POST", "/api/users",
                                  Json{{"email", "cashier@till.test"}, {"role", 3},
                                       {"password", "cashier-pass"}, {"firstName", "Cass"}}.dump());
      ASSERT_EQ(created.status, 201u) << created.body;
      cashier_made_ = true;
    }
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", "cashier@till.test"}, {"password", "cashier-pass"}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    token_ = json_of(login)["accessToken"];
  }
  void sign_in_as_owner() { token_ = sign_in_owner(port_); }
  bool cashier_made_ = false;

  Json order_row(const std::string& order_id) {
    auto found = rows("SELECT * FROM orders WHERE id = ?1", {order_id});
    return found.size() == 1 ? found[0] : Json();
  }
  std::vector<Json> line_rows(const std::string& order_id) {
    return rows("SELECT rowid AS row_number, * FROM order_items WHERE order_id = ?1 ORDER BY rowid",
                {order_id});
  }
};

}  // namespace pos::testing_support
