/*
 * Checks how a bound till activates its sync key and when it counts as linked to the cloud. The
 * outcome depends on what is stored beforehand: a device credential ends the work at once, a
 * session without a key fetches one, a key without a session only tries enrolment, and both
 * together also align the key on a background thread. The tests judge this by the stub's requests,
 * the log and the stored key.
 */
#include "core/sync/cloud_sync_key.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/local_db/document_layer.h"
#include "core/sync/sync_bearer.h"
#include "core/sync/sync_key.h"
#include "tests/sync/device_cloud_fixture.h"

namespace pos {
namespace {

using testing_support::DeviceCloudTest;
using testing_support::kTenantKey;
using testing_support::stub_reply;

const std::string kCredentialPath = "/api/sync/credential";
const std::string kEnrollExisting = "/api/devices/enroll-existing";
const std::string kFetchedKey = "f" + std::string(39, 'k');

using CloudSyncKeyTest = DeviceCloudTest;

TEST_F(CloudSyncKeyTest, AStoredDeviceCredentialEvenRevokedIsLeftAlone) {
  // This fetch would succeed if it were made, so the empty request list shows that activation
  // stopped before it.
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":")" + kFetchedKey + R"("})"));
  sign_in("session-a");
  for (bool revoked : {false, true}) {
    ASSERT_TRUE(store_device_credential(scope_, {"d", "dvc_" + std::string(64, 'a'), revoked}).ok());
    EXPECT_TRUE(activate_cloud_sync_key(state_).ok());
  }
  EXPECT_TRUE(stub_->requests().empty());
}

TEST_F(CloudSyncKeyTest, ATillIsLinkedOnceItHoldsTheKey) {
  EXPECT_FALSE(holds_cloud_link(state_));
  store_key();
  EXPECT_TRUE(holds_cloud_link(state_));
  EXPECT_TRUE(stub_->requests().empty());
}

TEST_F(CloudSyncKeyTest, ARevokedDeviceCredentialStillLinksTheTill) {
  ASSERT_TRUE(store_device_credential(scope_, {"d", "dvc_" + std::string(64, 'a'), true}).ok());
  EXPECT_TRUE(holds_cloud_link(state_));
}

TEST_F(CloudSyncKeyTest, SignedOutOnlyTheMigrationIsTried) {
  // The 503 shows that a failed migration does not fail the activation. Without a key it is not
  // even tried, hence no request from the first call.
  stub_->script("POST", kEnrollExisting, stub_reply(503, "{}"));
  EXPECT_TRUE(activate_cloud_sync_key(state_).ok());
  EXPECT_TRUE(stub_->requests().empty());
  store_key();
  EXPECT_TRUE(activate_cloud_sync_key(state_).ok());
  ASSERT_EQ(stub_->requests().size(), 1u);
  EXPECT_EQ(stub_->requests()[0].target, kEnrollExisting);
}

TEST_F(CloudSyncKeyTest, WithTheCloudSwitchedOffNothingIsSent) {
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":")" + kFetchedKey + R"("})"));
  store_key();
  sign_in("session-off");
  // Key and session are both present, so the switch alone holds the requests back.
  env_vars_.set("POS_CLOUD_ORIGIN", "off");
  EXPECT_TRUE(activate_cloud_sync_key(state_).ok());
  EXPECT_TRUE(stub_->requests().empty());
}

TEST_F(CloudSyncKeyTest, ALoginWithoutAKeyFetchesOne) {
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":")" + kFetchedKey + R"(","version":2})"));
  sign_in("session-b");
  ASSERT_TRUE(activate_cloud_sync_key(state_).ok());
  ASSERT_EQ(stub_->requests().size(), 1u);
  EXPECT_EQ(stub_->requests()[0].target, kCredentialPath);
  EXPECT_EQ(*stub_->requests()[0].header("authorization"), "Bearer session-b");
  EXPECT_EQ(read_onboarding_key(scope_, "t1"), kFetchedKey);
  // The log gives the key's length, 1 + 39 = 40, and not the key.
  EXPECT_EQ(log_count("[INFO] [sync] cloud sync key activated for tenant (40 chars)"), 1u);
}

TEST_F(CloudSyncKeyTest, ALegacyAnswerClearsTheCachedCredential) {
  // The old entry is there to show that a refused three-part answer also wipes what was cached,
  // leaving a JSON null.
  ASSERT_TRUE(write_document(scope_, "sync.credential", Json{{"token", "old"}, {"version", 1}}).ok());
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":"a.b.c"})"));
  sign_in("session-c");
  Status activated = activate_cloud_sync_key(state_);
  ASSERT_FALSE(activated.ok());
  EXPECT_EQ(activated.error().message, kLegacySyncJwtText);
  EXPECT_EQ(testing_support::stored_document(scope_, "sync.credential"), Json(nullptr));
}

TEST_F(CloudSyncKeyTest, AStoredKeyIsAlignedOncePerProcess) {
  // The refused migration leaves the till without a device credential, so the second activation
  // does not stop early. The clock stands still between the two calls, which keeps the second one
  // inside the migration throttle: one enrolment request.
  stub_->script("POST", kEnrollExisting, stub_reply(403, R"({"message":"not yet"})"));
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":")" + kFetchedKey + R"("})"));
  store_key();
  sign_in("session-d");
  EXPECT_TRUE(activate_cloud_sync_key(state_).ok());
  EXPECT_TRUE(activate_cloud_sync_key(state_).ok());
  // The alignment runs on a thread of its own; wait for its line.
  for (int i = 0; i < 500 && log_count("cloud sync key aligned for tenant t1") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(log_count("[INFO] [sync] cloud sync key aligned for tenant t1"), 1u);
  EXPECT_EQ(requests_to(kCredentialPath), 1u);
  EXPECT_EQ(requests_to(kEnrollExisting), 1u);
  EXPECT_EQ(read_onboarding_key(scope_, "t1"), kFetchedKey);
}

}  // namespace
}  // namespace pos
