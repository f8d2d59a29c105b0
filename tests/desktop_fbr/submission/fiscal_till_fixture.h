#pragma once
// The till of the order tests with a fake revenue authority on loopback: "fiscal on" points the
// register's settings at it (fbr enabled, posId "P-1", mode "LocalIms", its origin as the local
// base URL, fee 1). The wall clock is held at T so every fiscal time is T's text, and a product
// "Tray" at 120 (no tax) sells two to a sale: 240, paid 241 with the fee.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/time_ids.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/local_db/document_layer.h"
#include "platform/clock.h"
#include "tests/api_runtime/orders/order_till_fixture.h"
#include "tests/support/fake_authority.h"
#include "tests/support/settable_clock.h"

namespace pos::testing_support {

class FiscalTillTest : public OrderTillTest {
 protected:
  void SetUp() override {
    OrderTillTest::SetUp();
    // Whole seconds, so T's text and the held clock agree.
    t_ms_ = now_unix_ms() / 1000 * 1000;
    platform::set_wall_clock_for_tests([ms = t_ms_] { return platform::ticks_from_unix_ms(ms); });
    t_ = iso8601_from_unix_ms(t_ms_);
    authority_ = std::make_unique<FakeAuthority>(env_.root() / "authority");
    ASSERT_NO_FATAL_FAILURE(open_session());
    tray_ = create_product({{"name", "Tray"}, {"price", 120}, {"initialStock", 100}});
  }

  ApiState state() {
    ApiState state;
    state.data_dir = scope_dir_;
    state.industry_code = 1;
    state.sale = sale_services();
    return state;
  }

  // The register's settings pointed at `base_url` (the fake authority's origin by default).
  void fiscal_on(const std::string& base_url = {}) {
    ASSERT_TRUE(load_pos_settings(state(), register_, false).ok());  // makes the register's row
    run("UPDATE hardware_configs SET fbr_enabled = 1, fbr_pos_id = 'P-1', fbr_mode = 'LocalIms', "
        "fbr_local_base_url = ?1, fbr_pos_fee_amount = 1 WHERE register_id = ?2",
        {base_url.empty() ? authority_->origin() : base_url, register_});
  }
  void use_kpra() { run("UPDATE tenants SET revenue_authority = 4 WHERE id = ?1", {tenant_id_}); }
  void cloud_unreachable() {
    ASSERT_TRUE(write_document(scope_dir_, "sync.lastHealth", Json{{"cloudReachable", false}}).ok());
  }

  // Two Trays paid `paid` in cash (241: the total and the fee); the new order's id.
  std::string sell_trays(double paid = 241) {
    Json body{{"idempotencyKey", "fbr-" + std::to_string(++sales_) + "-0000000"},
              {"items", Json::array({line(tray_, "Tray", 2, 120)})},
              {"payments", Json::array({{{"method", 1}, {"amount", paid}}})}};
    TestResponse created = post_order(body);
    EXPECT_EQ(created.status, 201u) << created.body;
    return json_of(created).value("id", "");
  }

  std::optional<Json> fiscal_row(const std::string& order_id) {
    auto found = rows("SELECT * FROM fbr_invoices WHERE order_id = ?1", {order_id});
    if (found.size() != 1) return std::nullopt;
    return found[0];
  }
  std::vector<Json> exchanges(const std::string& order_id) {
    return rows("SELECT * FROM fiscal_exchange_logs WHERE order_id = ?1 ORDER BY attempt", {order_id});
  }
  // Polls (every 10 ms, for at most 5 s) until the order's row has `attempts` attempts and its
  // exchange row is written; the row then, or none.
  std::optional<Json> row_after_attempts(const std::string& order_id, int64_t attempts = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<Json> row = fiscal_row(order_id);
      if (row && (*row)["attempts"] == attempts && exchanges(order_id).size() == static_cast<size_t>(attempts)) {
        return row;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fiscal_row(order_id);
  }
  // Every per-sale thread started so far has ended.
  void join_sale_threads() { shutdown_background_threads(std::chrono::seconds(20)); }

  // Every line the scope's log holds.
  std::string scope_log() {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scope_dir_ / "logs", ec)) {
      std::ifstream in(entry.path());
      std::stringstream read;
      read << in.rdbuf();
      text += read.str();
    }
    return text;
  }

  std::unique_ptr<FakeAuthority> authority_;
  std::string tray_;
  int64_t t_ms_ = 0;
  std::string t_;
  int sales_ = 0;
};

}  // namespace pos::testing_support
