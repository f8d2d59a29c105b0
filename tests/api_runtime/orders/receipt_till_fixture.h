#pragma once
// An onboarded retail till over HTTP with the owner signed in, its register and location, and
// direct writes of orders, lines, tenders, products and fiscal invoice rows into its store, for
// the receipt routes and the receipt builder run on that same store.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {

class ReceiptTillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    till_ = std::make_unique<OnboardedTill>(1);
    ASSERT_TRUE(till_->ready());
    TestResponse context = till_->send("GET", "/api/terminals/context");
    ASSERT_EQ(context.status, 200u) << context.body;
    Json parsed = Json::parse(context.body);
    register_ = parsed["registers"][0]["id"].get<std::string>();
    location_ = parsed["locations"][0]["id"].get<std::string>();
    state_.data_dir = till_->scope_dir();
    state_.industry_code = 1;
  }

  TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}) {
    return till_->send(method, target, body);
  }

  static Json json_of(const TestResponse& response) {
    return Json::parse(response.body, nullptr, false);
  }

  // GET /api/orders/{id}/receipt; fails the test unless it answers 200.
  Json receipt(const std::string& order_id) {
    TestResponse answer = send("GET", "/api/orders/" + order_id + "/receipt");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json_of(answer);
  }

  // Stores an order of the till's register and returns its id. `columns` names `orders` columns
  // (a fixed text of the test, never input) with their values; the rest: a new id, status 1,
  // zero amounts, the current time.
  std::string add_order(const Json& columns = Json::object()) {
    Json row = {{"id", new_clock_uuid_text()}, {"status", "1"},       {"subtotal_amount", "0"},
                {"tax_amount", "0"},           {"total_amount", "0"}, {"created_at", now_iso8601()},
                {"updated_at", now_iso8601()}};
    row.update(columns);
    row["tenant_id"] = till_->tenant_id();
    row["register_id"] = register_;
    std::string names;
    std::string marks;
    WriteParams values;
    for (const auto& [name, value] : row.items()) {
      names += (names.empty() ? "" : ", ") + name;
      marks += (marks.empty() ? "?" : ", ?") + std::to_string(values.size() + 1);
      values.push_back(value.is_null() ? WriteParam() : WriteParam(value.get<std::string>()));
    }
    run("INSERT INTO orders (" + names + ") VALUES (" + marks + ")", values);
    return row["id"].get<std::string>();
  }

  void add_product(const std::string& id, const std::string& sku) {
    run("INSERT INTO products (id, tenant_id, location_id, name, sku, price, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?1, ?4, 1, 0, 0)",
        {id, till_->tenant_id(), location_, sku});
  }

  void add_line(const std::string& order_id, const std::string& product_id, const std::string& name,
                const std::string& quantity, const std::string& unit_price) {
    run("INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
        "quantity, line_total, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?6 * ?7, ?8)",
        {new_clock_uuid_text(), till_->tenant_id(), order_id, product_id, name, unit_price,
         quantity, now_iso8601()});
  }

  void add_payment(const std::string& order_id, int method, const std::string& amount,
                   std::optional<std::string> amount_paid = std::nullopt,
                   std::optional<std::string> change = std::nullopt) {
    run("INSERT INTO payments (id, tenant_id, order_id, method, amount, amount_paid, "
        "change_amount, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {new_clock_uuid_text(), till_->tenant_id(), order_id, std::to_string(method), amount,
         amount_paid, change, now_iso8601()});
  }

  void add_invoice(const std::string& order_id, int status, std::optional<std::string> number,
                   const std::string& total) {
    run("INSERT INTO fbr_invoices (id, tenant_id, order_id, status, fbr_invoice_number, "
        "total_amount, attempts, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)",
        {new_clock_uuid_text(), till_->tenant_id(), order_id, std::to_string(status), number, total,
         now_iso8601()});
  }

  void run(const std::string& sql, const WriteParams& params = {}) {
    auto ran = execute_sql(till_->scope_dir(), sql, params);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  std::unique_ptr<OnboardedTill> till_;
  std::string register_;
  std::string location_;
  // The till's store, for calling the builders at handler level.
  ApiState state_;
};

}  // namespace pos::testing_support
