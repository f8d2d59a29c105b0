#pragma once
// A till for the LAN PKI tests: a retail store of tenant "t1" whose draft names store "b1" and
// terminal "T1", the LAN test cloud as its POS API URL, a 40-character onboarding key, the
// setting lan.enabled on, its own LAN runtime and a wall clock the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/local_db/document_layer.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/sync_runtime.h"
#include "tests/support/lan_test_cloud.h"
#include "tests/support/schema_store.h"
#include "tests/support/settable_clock.h"

namespace pos::testing_support {

inline constexpr int64_t kJan2026Ms = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// The messages of the "lan" lines the store scope's logs hold, in order.
inline std::vector<std::string> lan_log_messages(const std::filesystem::path& scope) {
  std::vector<std::string> lines;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(scope / "logs", error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" [INFO] [lan] ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 14));
    }
  }
  return lines;
}

// Sets the wall clock to a time the test moves; the system clock again when it goes.
class ScopedWallClock {
 public:
  explicit ScopedWallClock(int64_t start_ms) : now_ms_(std::make_shared<std::atomic<int64_t>>(start_ms)) {
    platform::set_wall_clock_for_tests([now = now_ms_]() { return platform::kUnixEpochTicks + now->load() * 10'000; });
  }
  ~ScopedWallClock() { platform::set_wall_clock_for_tests({}); }
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;
  void set(int64_t ms) { now_ms_->store(ms); }
  int64_t now() const { return now_ms_->load(); }

 private:
  std::shared_ptr<std::atomic<int64_t>> now_ms_;
};

class LanPkiTill : public TenantStoreTest {
 protected:
  const std::string kOnboardingKey = "onboarding-key-" + std::string(25, 'o');  // 40 characters

  void SetUp() override {
    TenantStoreTest::SetUp();
    cloud_ = std::make_unique<LanTestCloud>(scope_ / "cloud");
    run("UPDATE tenants SET onboarding_token_plain = '" + kOnboardingKey + "' WHERE id = 't1'");
    auto sync = std::make_shared<SyncRuntime>();
    sync->steps.build_cloud_context = [](const ApiState& state) { return build_cloud_context(state); };
    state_.data_dir = scope_;
    state_.sync = sync;
    state_.lan = std::make_shared<LanRuntime>();
    set_draft("b1", "T1");
    set_lan_enabled("true");
  }
  void set_now(int64_t ms) { clock_.set(ms); }
  void set_draft(const std::string& store_id, const std::string& terminal_id, std::string api_url = {}) {
    if (api_url.empty()) api_url = cloud_->api_url();
    Json document{{"state", "LocalDraft"},
                  {"tenantId", "t1"},
                  {"draft", Json{{"posApiUrl", api_url}, {"storeId", store_id}, {"terminalId", terminal_id}}}};
    ASSERT_TRUE(write_document(scope_, "onboarding", document).ok());
  }
  void set_lan_enabled(const std::string& value) {
    ASSERT_TRUE(upsert_tenant_setting(state_, "lan.enabled", value, clock_.now(), "owner").ok());
  }
  void sign_in(const std::string& access_token) {
    AuthStateFile auth;
    auth.current_user_id = "u1";
    auth.access_token = access_token;
    ASSERT_TRUE(save_auth_state(scope_, auth).ok());
  }
  // The state with a runtime of its own: no attempt made yet.
  ApiState fresh_state() const {
    ApiState state = state_;
    state.lan = std::make_shared<LanRuntime>();
    return state;
  }

  std::optional<Json> pki_document() const { return stored_document(scope_, "lan_pki"); }
  void change_pki(const std::function<void(Json&)>& change) {
    std::optional<Json> document = pki_document();
    ASSERT_TRUE(document.has_value());
    change(*document);
    ASSERT_TRUE(write_document(scope_, "lan_pki", *document).ok());
  }
  std::vector<std::string> lan_lines() const { return lan_log_messages(scope_); }

  ScopedWallClock clock_{kJan2026Ms};
  std::unique_ptr<LanTestCloud> cloud_;
  ApiState state_;
};

}  // namespace pos::testing_support
