/*
 * Checks the one-time exchange of a till's onboarding key for a device credential, with a stub
 * cloud and a clock the tests move by hand. An attempt needs a key, a register and a tenant, and
 * is skipped while a credential is held or the last attempt is under ten minutes old. The function
 * returns true just when a credential was stored, so the tests tell the other outcomes apart by
 * the log and the count of requests.
 */
#include "core/sync/device_migration.h"

#include <gtest/gtest.h>

#include "tests/sync/device_cloud_fixture.h"

namespace pos {
namespace {

using testing_support::DeviceCloudTest;
using testing_support::kIssuedDevice;
using testing_support::kTenantKey;
using testing_support::stub_reply;

const std::string kEnrollExisting = "/api/devices/enroll-existing";

using DeviceMigrationTest = DeviceCloudTest;

TEST_F(DeviceMigrationTest, ExchangesTheOnboardingKeyForADeviceCredential) {
  stub_->script("POST", kEnrollExisting, stub_reply(201, R"({"deviceId":"D-9","credential":")" + kIssuedDevice + R"("})"));
  store_key();
  ASSERT_TRUE(migrate_to_device_credential(state_));
  ASSERT_EQ(stub_->requests().size(), 1u);
  const auto request = stub_->requests()[0];
  EXPECT_EQ(*request.header("authorization"), "Bearer " + kTenantKey);
  EXPECT_EQ(request.body,
            R"({"appVersion":"0.1.0","deviceName":"FRONT-TILL","industry":"retail","platform":"windows",)"
            R"("registerId":"r-1","storeId":"s-1"})");
  std::optional<StoredDeviceCredential> stored = read_device_credential(state_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->device_id, "D-9");
  EXPECT_EQ(stored->credential, kIssuedDevice);
  EXPECT_FALSE(stored->revoked);
  EXPECT_EQ(log_count("[INFO] [sync] till migrated to device credential D-9"), 1u);
  // Held now: nothing more is asked.
  now_ms_ += 3'600'000;
  // An hour is well past the ten-minute wait, so it is the stored credential that stops this call.
  EXPECT_FALSE(migrate_to_device_credential(state_));
  EXPECT_EQ(stub_->requests().size(), 1u);
}

TEST_F(DeviceMigrationTest, NamesTheIndustryByItsFolder) {
  stub_->script("POST", kEnrollExisting, stub_reply(403, "{}"));
  store_key();
  // The refusals store no credential, so each turn can ask again with another industry code.
  for (auto [code, name] : {std::pair{0, "_onboarding"}, {9, "retail"}, {7, "hospital"}}) {
    state_.industry_code = static_cast<uint8_t>(code);
    // 600 000 ms is the full wait; with less, the second and third turns would send nothing.
    now_ms_ += 600'000;
    EXPECT_FALSE(migrate_to_device_credential(state_));
    EXPECT_EQ(Json::parse(stub_->requests().back().body)["industry"], name);
  }
  EXPECT_EQ(log_count("device credential migration refused (HTTP 403): Cloud request failed with HTTP 403."), 3u);
}

TEST_F(DeviceMigrationTest, TriesAtMostOnceInTenMinutesCountingOnlyCallsThatReachedTheCloudStep) {
  // Without a key the call stops early and does not count as an attempt.
  EXPECT_FALSE(migrate_to_device_credential(state_));
  store_key();
  const std::string cloud = stub_->origin();
  env_vars_.set("POS_CLOUD_ORIGIN", "http://127.0.0.1:" + std::to_string(testing_support::free_port_run(1)));
  EXPECT_FALSE(migrate_to_device_credential(state_));
  // The failed connection counts as an attempt and starts the wait, though no answer came.
  EXPECT_EQ(log_count("device credential migration deferred: cloud request failed: "), 1u);

  env_vars_.set("POS_CLOUD_ORIGIN", cloud);
  stub_->script("POST", kEnrollExisting, stub_reply(201, R"({"deviceId":1,"credential":"dvc_bad"})"));
  now_ms_ += 599'999;
  EXPECT_FALSE(migrate_to_device_credential(state_));
  // 599 999 ms after that attempt is one short, so the stub has not been asked; the next
  // millisecond lets the call through.
  EXPECT_TRUE(stub_->requests().empty());
  now_ms_ += 1;
  EXPECT_FALSE(migrate_to_device_credential(state_));
  EXPECT_EQ(stub_->requests().size(), 1u);
  // A 201 without a device credential stores nothing and writes no line.
  EXPECT_FALSE(read_device_credential(state_));
  EXPECT_EQ(log_count("till migrated"), 0u);
  EXPECT_EQ(log_count("device credential migration refused"), 0u);
}

TEST_F(DeviceMigrationTest, StopsBeforeTheCloudWithoutARegisterOrForThePlaceholderTenant) {
  store_key();
  OnboardingStateFile document = *load_onboarding_document(scope_);
  document.draft->terminal_id.reset();
  ASSERT_TRUE(save_onboarding_state(scope_, document).ok());
  EXPECT_FALSE(migrate_to_device_credential(state_));
  // Now the register id is present but empty and the tenant id is gone, so a different condition
  // has to stop the call.
  document.draft->terminal_id = "";
  document.tenant_id.reset();
  ASSERT_TRUE(save_onboarding_state(scope_, document).ok());
  EXPECT_FALSE(migrate_to_device_credential(state_));
  EXPECT_TRUE(stub_->requests().empty());
}

}  // namespace
}  // namespace pos
