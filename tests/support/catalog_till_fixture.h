#pragma once
// An onboarded retail till over HTTP with the owner signed in, its first location, and direct
// access to its store for seeds and reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {

class CatalogTillTest : public ::testing::Test {
 protected:
  static constexpr const char* kUserPassword = "cashier-secret-1";

  void SetUp() override {
    till_ = std::make_unique<OnboardedTill>(1);
    ASSERT_TRUE(till_->ready());
    testing_support::TestResponse context = till_->send("GET", "/api/terminals/context");
    ASSERT_EQ(context.status, 200u) << context.body;
    location_ = Json::parse(context.body)["locations"][0]["id"].get<std::string>();
  }

  testing_support::TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}) {
    return till_->send(method, target, body);
  }

  // POSTs a product at `location` (the till's own when empty); fails the test unless it is 201.
  Json create(const Json& body, std::string location = {}) {
    if (location.empty()) location = location_;
    testing_support::TestResponse created = send("POST", "/api/products?locationId=" + location, body.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    return Json::parse(created.body, nullptr, false);
  }

  // Answer bodies: the JSON, or a discarded value for a body that is not JSON.
  static Json json_of(const testing_support::TestResponse& response) {
    return Json::parse(response.body, nullptr, false);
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

  // A second location of the till's store.
  std::string add_location(const std::string& id) {
    run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
        "SELECT ?1, tenant_id, store_id, 'Second', 0, 0 FROM locations WHERE id = ?2",
        {id, location_});
    return id;
  }

  void add_category(const std::string& id, const std::string& name, int sort_order,
                    bool active) {
    run("INSERT INTO categories (id, tenant_id, name, sort_order, is_active, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0)",
        {id, till_->tenant_id(), name, std::to_string(sort_order), active ? "1" : "0"});
  }

  // A user of `role` made through POST /api/users (password "cashier-secret-1"); their id.
  std::string add_user(const std::string& email, int role) {
    Json user = {{"email", email}, {"role", role}, {"password", kUserPassword}, {"firstName", "Cash"}};
    testing_support::TestResponse created = send("POST", "/api/users", user.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    return json_of(created).value("id", "");
  }

  // Signs a user of add_user in; their access token, empty after failing the test.
  std::string sign_in_user(const std::string& email) {
    testing_support::TestResponse login = testing_support::send_to_till(
        till_->port(), "POST", "/api/auth/login",
        Json{{"identifier", email}, {"password", kUserPassword}}.dump());
    EXPECT_EQ(login.status, 200u) << login.body;
    return json_of(login).value("accessToken", "");
  }

  // A request with another user's token.
  testing_support::TestResponse send_as(const std::string& token, const std::string& method,
                                        const std::string& target, const std::string& body = {}) {
    return testing_support::send_to_till(till_->port(), method, target, body, token);
  }

  // The names of a list answer's rows, in order.
  static std::vector<std::string> names_of(const Json& items) {
    std::vector<std::string> names;
    for (const Json& item : items) names.push_back(item.value("name", ""));
    return names;
  }

  std::unique_ptr<OnboardedTill> till_;
  std::string location_;
};

}  // namespace pos::testing_support
