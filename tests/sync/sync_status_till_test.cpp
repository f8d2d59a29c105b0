// The sync status and a forced cycle of the till executable, its POS API URL at the fake sync
// cloud: the answer's keys in byte order, the journal triggers it reports, the refresh and the
// cycle the fake then sees, and the permission a forced cycle asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/support/fake_sync_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;
using namespace std::chrono_literals;

// Runs a real till process against a fake cloud of its own for each test. The fake comes first
// because its address goes into the till's environment, and the tenant is published before the
// owner signs in. A failed ASSERT in SetUp keeps the test body from running.
class SyncStatusTill : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<FakeSyncCloud>(env_.root() / "fake");
    till_ = std::make_unique<TillProcess>(env_, EnvList{{"POS_API_URL", fake_->api_url()}});
    ASSERT_TRUE(till_->ready());
    tenant_ = publish_tenant(*till_, 1);
    ASSERT_FALSE(tenant_.empty());
    // The store's folder, built from the same industry number 1 that was passed to publish_tenant;
    // the two must agree for queries on scope_ to reach the till's store.
    scope_ = env_.app_data_dir() / industry_folder_name(1) / tenant_;
    token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(token_.empty());
  }

  // Polls every 5 ms for up to 20 seconds on the steady clock, which wall clock changes don't
  // affect. The last check after the loop catches a condition that came true during the final
  // sleep.
  static bool eventually(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  // Whether the fake saw a request of `operation` from the `from`th request on.
  bool seen_since(size_t from, SyncOperation operation) const {
    // The local copy keeps the bound and the indexes on one list while the till goes on sending.
    // If nothing has arrived since `from`, the loop doesn't run and the result is false.
    const auto requests = fake_->requests();
    for (size_t i = from; i < requests.size(); ++i) {
      if (requests[i].operation == operation) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order, so the till goes before the fake it talks to, and the
  // environment whose folders both use goes last.
  TempStoreEnv env_;
  std::unique_ptr<FakeSyncCloud> fake_;
  std::unique_ptr<TillProcess> till_;
  std::string tenant_;
  std::string token_;
  std::filesystem::path scope_;
};

TEST_F(SyncStatusTill, StatusAnswersTwentySixKeysInByteOrderAndRefreshesInTheBackground) {
  // Set-up may already have caused requests, so only those after this count are taken as evidence.
  const size_t before = fake_->requests().size();
  TestResponse answer = till_->send("GET", "/api/sync/status", {}, token_);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  std::vector<std::string> keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(answer.body);
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  ASSERT_EQ(keys.size(), 26u) << answer.body;
  EXPECT_EQ(keys.front(), "backgroundRefresh");
  EXPECT_EQ(keys.back(), "unreviewedConflictCount");
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["outbox"]["dirtyTrackingInstalled"]["orders"], true);
  // The expected count is read from the till's own database, so the test needs no change when
  // triggers are added or removed.
  auto triggers = query_rows_json(
      scope_, "SELECT COUNT(*) AS n FROM sqlite_master WHERE type='trigger' AND name LIKE 'sync_dirty_%'", {});
  ASSERT_TRUE(triggers.ok());
  EXPECT_EQ(body["outbox"]["dirtyTrackingInstalled"]["triggerCount"], (*triggers)[0]["n"]);

  ASSERT_TRUE(eventually([&] { return seen_since(before, SyncOperation::status); }));
  // The data may be fetched by a pull or by a bootstrap; either one shows that a cycle reached the
  // cloud.
  ASSERT_TRUE(eventually([&] {
    return seen_since(before, SyncOperation::pull) || seen_since(before, SyncOperation::bootstrap);
  }));
}

TEST_F(SyncStatusTill, ForceStartsACycleForTheOwnerAndIsRefusedToACashier) {
  ASSERT_FALSE(create_user(*till_, token_, "cashier@till.test", 3, "cashier-pass-1").empty());
  const size_t before = fake_->requests().size();
  TestResponse forced = till_->send("POST", "/api/sync/force", {}, token_);
  ASSERT_EQ(forced.status, 202u) << forced.body;
  const Json body = Json::parse(forced.body);
  EXPECT_EQ(body["message"],
            "Sync started. This register will keep working while changes upload and cloud updates download in the "
            "background.");
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["pulled"], 0);
  EXPECT_EQ(body["pushed"], 0);
  EXPECT_EQ(body["status"].size(), 18u);
  // The 202 only says that the cycle has started; the pull seen by the fake shows that it ran.
  ASSERT_TRUE(eventually([&] { return seen_since(before, SyncOperation::pull); }));

  const std::string cashier = sign_in(*till_, "cashier@till.test", "cashier-pass-1");
  ASSERT_FALSE(cashier.empty());
  TestResponse refused = till_->send("POST", "/api/sync/force", {}, cashier);
  EXPECT_EQ(refused.status, 403u) << refused.body;
  EXPECT_EQ(Json::parse(refused.body)["error"], "permission_required");
  // The text is looked up by permission name, which ties the refusal to sync.retry.force and not
  // just to some 403.
  EXPECT_EQ(Json::parse(refused.body)["message"], std::string(permission_need("sync.retry.force")));
}

}  // namespace
}  // namespace pos
