#pragma once
// A published tenant "t1" (store "s-1", register "r-1") in a temporary store whose device API and
// sync service are a stub cloud, with the settable clock and the process log under the test's
// control. Each fixture starts its clock an hour past the last one, so the process-wide migration
// throttle of an earlier test never holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/app/file_log.h"
#include "core/cloud/cloud_trust.h"
#include "core/local_db/onboarding_state.h"
#include "core/sync/device_credential.h"
#include "tests/support/http_client.h"
#include "tests/support/schema_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settable_clock.h"
#include "tests/support/stub_cloud.h"

namespace pos::testing_support {

inline const std::string kTenantKey = "k" + std::string(39, 'e');  // 40 bytes: an onboarding key
inline const std::string kIssuedDevice = "dvc_" + std::string(64, '9');

class DeviceCloudTest : public TenantStoreTest {
 protected:
  void SetUp() override {
    TenantStoreTest::SetUp();
    state_.data_dir = scope_;
    state_.industry_code = 1;
    stub_ = std::make_unique<StubCloud>(scope_ / "stub");
    env_vars_.set(kCloudCaFileSetting, stub_->ca_file().string())
        .set("POS_CLOUD_ORIGIN", stub_->origin())
        .set("COMPUTERNAME", "FRONT-TILL")
        .unset("POS_API_URL");
    static std::atomic<int64_t> next_start{1'700'000'000'000};
    now_ms_ = next_start.fetch_add(3'600'000);
    platform::set_wall_clock_for_tests([this] { return platform::ticks_from_unix_ms(now_ms_.load()); });
    init_log_base_dir(log_root().root());
    lines_before_ = read_log_lines(log_root().root());
    DeviceSelfCache::instance().clear();

    OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
    document.state = kOnboardingBound;
    document.tenant_id = "t1";
    document.draft->store_id = "s-1";
    document.draft->terminal_id = "r-1";
    document.draft->pos_api_url = stub_->origin() + "/api/";
    ASSERT_TRUE(save_onboarding_state(scope_, document).ok());
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // The folder of the process-wide log: the first fixture of the process names it.
  static TempStoreEnv& log_root() {
    static TempStoreEnv root;
    return root;
  }
  // Lines holding `text` written since the fixture started.
  size_t log_count(const std::string& text) const {
    auto count = [&](const std::vector<std::string>& lines) {
      return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                               [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    };
    return count(read_log_lines(log_root().root())) - count(lines_before_);
  }
  void store_key() { run("UPDATE tenants SET onboarding_token_plain = '" + kTenantKey + "' WHERE id = 't1'"); }
  void sign_in(const std::string& token) {
    AuthStateFile auth;
    auth.access_token = token;
    ASSERT_TRUE(save_auth_state(scope_, auth).ok());
  }
  size_t requests_to(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : stub_->requests()) count += request.target == path ? 1 : 0;
    return count;
  }

  ApiState state_;
  std::unique_ptr<StubCloud> stub_;
  ScopedEnv env_vars_;
  std::atomic<int64_t> now_ms_{0};
  std::vector<std::string> lines_before_;
};

}  // namespace pos::testing_support
