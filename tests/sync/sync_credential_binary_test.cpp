// GET /api/sync/credential on the till executable, its POS API URL at the fake sync cloud: the key
// is fetched with the owner's session and stored, and never answered or logged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/cloud/sync_credential.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/fake_sync_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using namespace testing_support;

// Runs the till as its own process against a fake cloud, both over one temporary store. The tests
// call the route and then check the answer, the requests the fake recorded, and what the till
// wrote to its store and logs.
class SyncCredentialBinaryTest : public ::testing::Test {
 protected:
  // The order matters: the till gets the fake's URL through its environment, so the fake has to
  // exist first, and the scope path needs the id of the published tenant. A failed assertion here
  // keeps the test body from running.
  void SetUp() override {
    fake_ = std::make_unique<FakeSyncCloud>(env_.root() / "fake");
    till_ = std::make_unique<TillProcess>(env_, EnvList{{"POS_API_URL", fake_->api_url()}});
    ASSERT_TRUE(till_->ready());
    tenant_ = publish_tenant(*till_, 1);
    ASSERT_FALSE(tenant_.empty());
    scope_ = env_.app_data_dir() / "retail" / tenant_;
    owner_token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(owner_token_.empty());
    // The sign-in itself activates the sync key once, and as a write wakes a sync cycle whose
    // activation finds the stored key and aligns it in the background; the route's own fetches
    // are counted after those two.
    ASSERT_TRUE(eventually([&] { return all_credential_requests() == 2 && cycle_pulled(); }));
    // Later counts are taken against this baseline of 2, so a test's first fetch reads as 1 and
    // not as 3.
    login_requests_ = all_credential_requests();
  }

  // Polls every 2 ms for up to 10 seconds. The call after the loop gives a condition that came
  // true during the last sleep one more chance.
  static bool eventually(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  // Requests should go through here, since the leak check sees just the bodies collected in
  // answers_.
  TestResponse ask(const std::string& token) {
    TestResponse response = till_->send("GET", "/api/sync/credential", {}, token);
    answers_ += response.body;
    return response;
  }
  bool cycle_pulled() const {
    for (const FakeSyncRequest& seen : fake_->requests()) {
      if (seen.operation == SyncOperation::pull) return true;
    }
    return false;
  }
  size_t all_credential_requests() const {
    size_t count = 0;
    // The comparison adds 1 for a credential request and 0 for another one.
    for (const FakeSyncRequest& seen : fake_->requests()) count += seen.operation == SyncOperation::credential;
    return count;
  }
  // The route's fetches: those after the sign-in's own.
  size_t credential_requests() const { return all_credential_requests() - login_requests_; }
  // Every answer the test received and every log file of the till.
  std::string everything_shown() const {
    std::string all = answers_;
    for (const auto& entry : fs::recursive_directory_iterator(env_.app_data_dir())) {
      if (entry.is_regular_file() && entry.path().extension() == ".log") all += read_whole_file(entry.path());
    }
    return all;
  }

  // Members are destroyed in reverse order, so the till goes before the fake it talks to, and both
  // go before the store's directory.
  TempStoreEnv env_;
  std::unique_ptr<FakeSyncCloud> fake_;
  std::unique_ptr<TillProcess> till_;
  std::string tenant_;
  fs::path scope_;
  std::string owner_token_;
  std::string answers_;
  size_t login_requests_ = 0;
};

TEST_F(SyncCredentialBinaryTest, TheFetchedKeyIsStoredAndAnsweredMasked) {
  // Set after the sign-in's fetches, so a version of 3 in the answer has to come from the route's
  // own fetch.
  fake_->set_key_version(3);
  TestResponse response = ask(owner_token_);
  ASSERT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(Json::parse(response.body), Json({{"tenantId", tenant_}, {"token", "********"}, {"version", 3}}));

  std::vector<FakeSyncRequest> seen = fake_->requests();
  ASSERT_EQ(credential_requests(), 1u);
  EXPECT_EQ(seen.back().bearer, owner_token_);

  // The key has to land in two places: in plain form in the tenant's row, and with its version in
  // the "sync.credential" document. Both are read from the store directly because the answer masks
  // the key.
  auto stored = query_rows_json(scope_, "SELECT onboarding_token_plain AS k FROM tenants WHERE id = ?1", {tenant_});
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored.value().size(), 1u);
  EXPECT_EQ(stored.value()[0]["k"], fake_->sync_key());
  auto cached = read_document(scope_, "sync.credential");
  ASSERT_TRUE(cached.ok() && cached.value());
  EXPECT_EQ(*cached.value(), Json({{"token", fake_->sync_key()}, {"version", 3}}));

  // A second call fetches afresh.
  EXPECT_EQ(ask(owner_token_).status, 200u);
  EXPECT_EQ(credential_requests(), 2u);
  const std::string shown = everything_shown();
  // Guards the next check: if no log had been read, a search for the key would find nothing and
  // pass for the wrong reason.
  EXPECT_NE(shown.find("/api/sync/credential"), std::string::npos) << "the till's request log was not read";
  EXPECT_EQ(shown.find(fake_->sync_key()), std::string::npos);
}

TEST_F(SyncCredentialBinaryTest, ASessionTheCloudRefusedIsNotSentAgain) {
  fake_->refuse_session(owner_token_);
  TestResponse refused = ask(owner_token_);
  ASSERT_EQ(refused.status, 502u) << refused.body;
  Json error = Json::parse(refused.body);
  EXPECT_EQ(error["error"], "sync_credential_fetch_failed");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with(kRefusedSessionText)) << refused.body;
  EXPECT_EQ(credential_requests(), 1u);

  // The same token gets the same error, yet the count stays at 1, so the second answer was given
  // without asking the cloud.
  TestResponse again = ask(owner_token_);
  EXPECT_EQ(again.status, 502u);
  EXPECT_EQ(Json::parse(again.body)["error"], "sync_credential_fetch_failed");
  EXPECT_EQ(credential_requests(), 1u);
  EXPECT_EQ(everything_shown().find(fake_->sync_key()), std::string::npos);
}

TEST_F(SyncCredentialBinaryTest, ARequestWithoutATokenIsRefusedBeforeTheCloud) {
  // An empty token stands for a request with no login. The count of 0 shows that the 401 comes
  // from the till itself.
  TestResponse response = ask({});
  EXPECT_EQ(response.status, 401u);
  EXPECT_EQ(Json::parse(response.body)["error"], "invalid_session");
  EXPECT_EQ(credential_requests(), 0u);
}

}  // namespace
}  // namespace pos
