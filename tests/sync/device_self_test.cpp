/*
 * Checks the cached lookup of the device's own record in the cloud and the picking of industry and
 * modules out of its answer. A call goes from the stored credential to DeviceSelfCache and reaches
 * the cloud only when the cached answer is too old or absent. A 401 revokes the credential, after
 * which calls are refused without a request. Time comes from a clock hook reading now_ms_, so the
 * tests age the cache by adding to it.
 */
#include "core/sync/device_self.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/cloud/cloud_trust.h"
#include "core/local_db/document_layer.h"
#include "core/sync/device_credential.h"
#include "tests/support/schema_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settable_clock.h"
#include "tests/support/stub_cloud.h"

namespace pos {
namespace {

using testing_support::ScopedEnv;
using testing_support::StubCloud;
using testing_support::stub_reply;
using testing_support::TenantStoreTest;

const std::string kDevice = "dvc_" + std::string(64, 'd');

TEST(DeviceSelfIndustryModules, CopiesTheTenantsIndustryAndModules) {
  // The industry beside the tenant, 9, is ignored in favour of the tenant's own 4.
  Json answer = {{"tenant", {{"industry", 4}, {"selectedModules", Json::array({"tables"})}}},
                 {"industry", 9}};
  EXPECT_EQ(device_self_industry_modules(answer),
            (Json{{"industry_code", 4}, {"selected_modules", Json::array({"tables"})}}));
  // The modules are copied as they come, here as a string, and a missing industry turns into null.
  EXPECT_EQ(device_self_industry_modules({{"tenant", {{"selectedModules", "a,b"}}}}),
            (Json{{"industry_code", nullptr}, {"selected_modules", "a,b"}}));
  Json empty = {{"industry_code", nullptr}, {"selected_modules", nullptr}};
  EXPECT_EQ(device_self_industry_modules({{"tenant", "t1"}}), empty);
  EXPECT_EQ(device_self_industry_modules(Json::array()), empty);
}

class DeviceSelfTest : public TenantStoreTest {
 protected:
  void SetUp() override {
    TenantStoreTest::SetUp();
    state_.data_dir = scope_;
    stub_ = std::make_unique<StubCloud>(scope_ / "stub");
    env_vars_.set(kCloudCaFileSetting, stub_->ca_file().string()).set("POS_CLOUD_ORIGIN", stub_->origin());
    platform::set_wall_clock_for_tests([this] { return platform::ticks_from_unix_ms(now_ms_.load()); });
    // The cache is one instance for the whole process, so an answer from an earlier test could
    // otherwise be served here.
    DeviceSelfCache::instance().clear();
  }
  // The hook captures this fixture and must be gone before the fixture is destroyed.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  size_t self_requests() const { return stub_->requests().size(); }

  ApiState state_;
  std::unique_ptr<StubCloud> stub_;
  ScopedEnv env_vars_;
  // Atomic, so the clock may be read on another thread while a test moves it.
  std::atomic<int64_t> now_ms_{1'700'000'000'000};
};

TEST_F(DeviceSelfTest, WithoutACredentialNothingIsAsked) {
  Result<std::optional<Json>> answer = fetch_device_self(state_);
  ASSERT_TRUE(answer.ok());
  // Success without a value: having no credential is not an error.
  EXPECT_FALSE(answer->has_value());
  EXPECT_EQ(self_requests(), 0u);
}

TEST_F(DeviceSelfTest, AnAnswerServesForJustUnderAMinute) {
  stub_->script("GET", "/api/devices/self", stub_reply(200, R"({"tenant":{"industry":1}})"));
  ASSERT_TRUE(store_device_credential(scope_, {"d-1", kDevice, false}).ok());
  Result<std::optional<Json>> first = fetch_device_self(state_);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(**first, Json::parse(R"({"tenant":{"industry":1}})"));
  ASSERT_EQ(self_requests(), 1u);
  EXPECT_EQ(*stub_->requests()[0].header("authorization"), "Bearer " + kDevice);

  // The limit is exclusive: at 59 999 ms the cached answer is served, at 60 000 ms the cloud is
  // asked again.
  now_ms_ += 59'999;
  EXPECT_EQ(**fetch_device_self(state_), **first);
  EXPECT_EQ(self_requests(), 1u);
  now_ms_ += 1;  // 60 000 ms after the first fetch
  EXPECT_TRUE(fetch_device_self(state_).ok());
  EXPECT_EQ(self_requests(), 2u);
  // A clock that went back counts as age 0.
  now_ms_ -= 10'000;
  EXPECT_TRUE(fetch_device_self(state_).ok());
  EXPECT_EQ(self_requests(), 2u);
}

TEST_F(DeviceSelfTest, RefusalsRevokeAndOtherStatusesAreErrors) {
  stub_->script_sequence("GET", "/api/devices/self", {stub_reply(204, ""), stub_reply(200, "{}"), stub_reply(401, "{}")});
  ASSERT_TRUE(store_device_credential(scope_, {"d-1", kDevice, false}).ok());
  Result<std::optional<Json>> answer = fetch_device_self(state_);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Cloud request failed with HTTP 204.");
  // The 204 was not cached, so this call asks again with no time passed and gets the 200.
  ASSERT_TRUE(fetch_device_self(state_).ok());
  ASSERT_TRUE(DeviceSelfCache::instance().get());

  // Without this the cached 200 would be served and the 401 never fetched.
  now_ms_ += 60'000;
  answer = fetch_device_self(state_);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, kDeviceCredentialRevokedText);
  EXPECT_TRUE(read_device_credential(state_)->revoked);
  EXPECT_FALSE(DeviceSelfCache::instance().get());
  // Revoked: refused at once.
  EXPECT_EQ(fetch_device_self(state_).error().message, kDeviceCredentialRevokedText);
  // One request for each scripted reply; the last call added none.
  EXPECT_EQ(self_requests(), 3u);
}

}  // namespace
}  // namespace pos
