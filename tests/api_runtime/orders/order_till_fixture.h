#pragma once
// The till's local API started inside the test process on a free loopback port, published for
// one industry with the owner signed in, a register session opened on demand and two products at
// its first location: P1 "Tea" (tax rate 0.05, SKU "S1") and P2 "Cake" (no rate), 10 of each in
// stock. Running in process lets a test hold the clock, choose the random words of receipt
// numbers, step into a checkout between its replay lookup and its write, and watch the after-sale
// thread start. Requests go over HTTP exactly as the front end sends them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/orders/after_sale_thread.h"
#include "core/api_runtime/orders/order_creation.h"
#include "core/api_runtime/orders/standalone_receipt_number.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/app/active_industry.h"
#include "core/app/active_scope.h"
#include "core/desktop_fbr/submission/fbr_submission.h"
#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "desktop/till_routes.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {

class OrderTillTest : public ::testing::Test {
 protected:
  void SetUp() override { start_till(1); }

  void TearDown() override {
    stop_local_api();
    platform::set_wall_clock_for_tests({});
    shutdown_background_threads(std::chrono::seconds(5));
    forget_tenant_scopes_for_tests();
  }

  // Once per test: the private folders, the API, the published tenant and its two products.
  void start_till(int industry) {
    industry_ = industry;
    env_vars_.private_folders(env_.root())
        .set("POS_CLOUD_ORIGIN", "off")
        .unset("FBR_BEARER_TOKEN");
    set_active_industry_code(0);
    set_schema_bundle(schema_bundle_for_industry(0));
    // The tenant an earlier test of this process published is not this till's.
    forget_tenant_scopes_for_tests();
    uint16_t port = free_port_run(6);
    ASSERT_NE(port, 0);
    Status started = start_local_api(port, 1, registered_route_prefixes(), {},
                                     dispatch_through(make_till_dispatcher()),
                                     server_limits_from_settings(), sale_services());
    ASSERT_TRUE(started.ok()) << started.error().message;
    port_ = bound_api_port();
    tenant_id_ = publish_till(port_, industry);
    ASSERT_FALSE(tenant_id_.empty());
    token_ = sign_in_owner(port_);
    ASSERT_FALSE(token_.empty());
    scope_dir_ = env_.app_data_dir() / industry_folder_name(industry) / tenant_id_;

    TestResponse context = send("GET", "/api/terminals/context");
    ASSERT_EQ(context.status, 200u) << context.body;
    Json parsed = Json::parse(context.body);
    register_ = parsed["registers"][0]["id"].get<std::string>();
    location_ = parsed["locations"][0]["id"].get<std::string>();
    p1_ = create_product({{"name", "Tea"}, {"price", 50}, {"taxRate", 0.05}, {"sku", "S1"},
                          {"initialStock", 10}});
    p2_ = create_product({{"name", "Cake"}, {"price", 40}, {"initialStock", 10}});
  }

  TestResponse send(const std::string& method, const std::string& target,
                    const std::string& body = {}) {
    return send_to_till(port_, method, target, body, token_);
  }
  static Json json_of(const TestResponse& response) {
    return Json::parse(response.body, nullptr, false);
  }

  // POST /api/orders?registerId=<the till's register>.
  TestResponse post_order(const Json& body) { return post_order_text(body.dump()); }
  TestResponse post_order_text(const std::string& body) {
    return send("POST", "/api/orders?registerId=" + register_, body);
  }

  // Rings up `lines` with one tender of `paid` in `method` (none for 0), for `customer` when given,
  // and answers the order id.
  std::string sell(const Json& lines, double paid, int method = 1, const std::string& customer = {}) {
    Json body{{"items", lines}};
    if (paid > 0) body["payments"] = Json::array({{{"method", method}, {"amount", paid}}});
    if (!customer.empty()) body["customerId"] = customer;
    TestResponse sold = post_order(body);
    EXPECT_EQ(sold.status, 201u) << sold.body;
    Json order = json_of(sold);
    return order.is_object() ? order.value("id", "") : "";
  }

  // The sale of the road test: 2 Tea at 50 and 1 Cake at 40, one cash tender of 200. Each line's
  // `id` is its product id, as the front end sends it.
  Json tea_and_cake(const std::string& key) const {
    return Json{{"idempotencyKey", key},
                {"items", Json::array({line(p1_, "Tea", 2, 50), line(p2_, "Cake", 1, 40)})},
                {"payments", Json::array({{{"method", 1}, {"amount", 200}}})}};
  }
  static Json line(const std::string& product_id, const std::string& name, double quantity,
                   double unit_price) {
    return Json{{"id", product_id},       {"productId", product_id}, {"productName", name},
                {"quantity", quantity},   {"unitPrice", unit_price},
                {"lineTotal", quantity * unit_price}};
  }

  void open_session() {
    TestResponse opened = send("POST", "/api/registersessions/open",
                               Json{{"registerId", register_}}.dump());
    ASSERT_EQ(opened.status, 200u) << opened.body;
  }

  // From now on the till's wall clock is held, on a whole second; later() moves it on a minute
  // (the owner's token stays good).
  void hold_clock() {
    now_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count() /
                  1000 * 1000 +
              1000;
    platform::set_wall_clock_for_tests(
        [this] { return platform::ticks_from_unix_ms(now_ms_.load()); });
  }
  void later() { now_ms_ += 60'000; }
  std::atomic<int64_t> now_ms_{0};

  // A shift of the till's register: opened with a float, read while open, closed on a count and
  // found again in the session history.
  std::string open_shift(double opening_float) {
    TestResponse opened = send("POST", "/api/registersessions/open",
                               Json{{"registerId", register_}, {"openingFloat", opening_float}}.dump());
    EXPECT_EQ(opened.status, 200u) << opened.body;
    return json_of(opened).value("id", "");
  }
  Json close_shift(const std::string& session, double counted) {
    TestResponse closed = send("POST", "/api/registersessions/" + session + "/close",
                               Json{{"countedCash", counted}}.dump());
    EXPECT_EQ(closed.status, 200u) << closed.body;
    return json_of(closed);
  }
  Json current_shift() {
    TestResponse answer = send("GET", "/api/registersessions/current?registerId=" + register_);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json_of(answer);
  }
  Json listed_shift(const std::string& session) {
    TestResponse answer = send("GET", "/api/registersessions/recent?limit=20&registerId=" + register_);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    for (const Json& row : json_of(answer)) {
      if (row.value("id", "") == session) return row;
    }
    return Json();
  }

  void set_setting(const std::string& key, const std::string& value) {
    run("INSERT INTO tenant_settings (id, tenant_id, key, value, updated_at) VALUES (?1, ?2, ?3, "
        "?4, 0) ON CONFLICT(tenant_id, key) DO UPDATE SET value = excluded.value",
        {tenant_id_ + ":" + key, tenant_id_, key, value});
  }
  // The tax settings every sale of these tests runs under unless a test says otherwise.
  void use_fallback_tax() {
    set_setting("tax.mode", "universal_fallback");
    set_setting("tax.universalRate", "0.17");
  }

  void run(const std::string& sql, const WriteParams& params = {}) {
    auto ran = execute_sql(scope_dir_, sql, params);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  std::vector<Json> rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto result = query_rows_json(scope_dir_, sql, params);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : std::vector<Json>{};
  }
  int64_t count(const std::string& table) {
    auto found = rows("SELECT COUNT(*) AS n FROM " + table);
    return found.empty() ? -1 : found[0]["n"].get<int64_t>();
  }
  Json stock_of(const std::string& product_id) {
    auto found = rows("SELECT quantity FROM inventory_levels WHERE product_id = ?1 AND "
                      "location_id = ?2",
                      {product_id, location_});
    return found.size() == 1 ? found[0]["quantity"] : Json();
  }

  std::string create_product(const Json& body) {
    TestResponse created = send("POST", "/api/products?locationId=" + location_, body.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    Json product = json_of(created);
    return product.is_object() ? product.value("id", "") : "";
  }

  // How the till's sale services behave from now on; an empty function means the till's own.
  void set_after_sale_thread_starter(std::function<Status(std::function<void()>)> starter) {
    std::lock_guard lock(services_mutex_);
    after_sale_starter_ = std::move(starter);
  }
  void set_receipt_random_source(RandomWordSource source) {
    std::lock_guard lock(services_mutex_);
    receipt_random_ = std::move(source);
  }
  // The next order creation runs `hook` once, after its replay lookup and before anything else: a
  // test completes a competing checkout at exactly that point.
  void set_order_creation_hook(std::function<void()> hook) {
    std::lock_guard lock(services_mutex_);
    creation_hook_ = std::move(hook);
  }

  TempStoreEnv env_;
  ScopedEnv env_vars_;
  int industry_ = 1;
  uint16_t port_ = 0;
  std::string tenant_id_;
  std::string token_;
  std::filesystem::path scope_dir_;
  std::string register_;
  std::string location_;
  std::string p1_;
  std::string p2_;

  // The services the API is started with, each asking this fixture what the test chose.
  SaleServices sale_services() {
    SaleServices sale;
    sale.start_after_sale_thread = [this](std::function<void()> body) {
      std::function<Status(std::function<void()>)> starter;
      {
        std::lock_guard lock(services_mutex_);
        starter = after_sale_starter_;
      }
      return starter ? starter(std::move(body)) : start_background_thread(std::move(body));
    };
    sale.receipt_random_word = [this]() -> std::optional<uint32_t> {
      RandomWordSource source;
      {
        std::lock_guard lock(services_mutex_);
        source = receipt_random_;
      }
      return source ? source() : system_random_word();
    };
    sale.fiscal = std::make_shared<const FiscalOrderServices>(fiscal_order_services());
    sale.after_replay_lookup = [this] {
      std::function<void()> hook;
      {
        std::lock_guard lock(services_mutex_);
        hook.swap(creation_hook_);
      }
      if (hook) hook();
    };
    return sale;
  }

 private:
  std::mutex services_mutex_;
  std::function<Status(std::function<void()>)> after_sale_starter_;
  RandomWordSource receipt_random_;
  std::function<void()> creation_hook_;
};

}  // namespace pos::testing_support
