// The sync engine of the till executable, its POS API URL at the fake sync cloud: a burst of writes
// reaches the cloud in one push followed by a pull, and GET /api/sync/health refreshes the record
// of the cloud in the background.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/support/fake_sync_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;
using namespace std::chrono_literals;

class SyncTill : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = std::make_unique<FakeSyncCloud>(env_.root() / "fake"); }
  // The till with its POS API URL at `api_url`, published, the owner signed in.
  void start_till(const std::string& api_url) {
    till_ = std::make_unique<TillProcess>(env_, EnvList{{"POS_API_URL", api_url}});
    ASSERT_TRUE(till_->ready());
    tenant_ = publish_tenant(*till_, 1);
    ASSERT_FALSE(tenant_.empty());
    scope_ = env_.app_data_dir() / industry_folder_name(1) / tenant_;
    token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(token_.empty());
  }

  // Bounded polling of what the fake saw; true once `done` holds.
  static bool eventually(const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  size_t count(SyncOperation operation) const {
    size_t found = 0;
    for (const FakeSyncRequest& request : fake_->requests()) found += request.operation == operation;
    return found;
  }
  bool is_pull(const FakeSyncRequest& request) const {
    return request.operation == SyncOperation::pull || request.operation == SyncOperation::bootstrap;
  }
  // The till's log files, for a failure's message.
  std::string till_log() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env_.app_data_dir())) {
      if (entry.is_regular_file() && entry.path().extension() == ".log") all += read_whole_file(entry.path());
    }
    return all;
  }
  Json health_row() const {
    auto rows = query_rows_json(scope_, "SELECT ok, cloud_reachable AS reachable, cloud_error AS error FROM sync_health_state WHERE id = 1", {});
    if (!rows.ok() || rows->empty()) return Json();
    return (*rows)[0];
  }

  TempStoreEnv env_;
  std::unique_ptr<FakeSyncCloud> fake_;
  std::unique_ptr<TillProcess> till_;
  std::string tenant_;
  std::string token_;
  std::filesystem::path scope_;
};

TEST_F(SyncTill, ABurstOfWritesReachesTheCloudInOnePushThenAPull) {
  ASSERT_NO_FATAL_FAILURE(start_till(fake_->api_url()));
  // The sign-in is a write too: let its cycle finish before the burst.
  ASSERT_TRUE(eventually([&] {
    const auto requests = fake_->requests();
    return !requests.empty() && requests.back().operation == SyncOperation::pull;
  }));

  TestResponse context = till_->send("GET", "/api/terminals/context", {}, token_);
  const std::string location = Json::parse(context.body, nullptr, false)["locations"][0].value("id", "");
  ASSERT_FALSE(location.empty()) << context.body;
  const size_t before = fake_->requests().size();
  for (int i = 0; i < 10; ++i) {
    TestResponse created = till_->send("POST", "/api/products?locationId=" + location,
                                       Json{{"name", "Tea " + std::to_string(i)}, {"price", 2.5}}.dump(), token_);
    ASSERT_LT(created.status, 300u) << created.body;
  }
  auto after_burst = [&] {
    const auto all = fake_->requests();
    return std::vector<FakeSyncRequest>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  ASSERT_TRUE(eventually([&] {
    const auto seen = after_burst();
    return !seen.empty() && seen.back().operation == SyncOperation::pull;
  })) << fake_->requests().size();

  const auto seen = after_burst();
  ASSERT_EQ(seen.front().operation, SyncOperation::push) << seen.front().target;
  size_t products = 0;
  for (const Json& change : seen.front().body["changes"]) products += change["entityType"] == "product";
  EXPECT_EQ(products, 10u);
  size_t pushes = 0;
  for (const FakeSyncRequest& request : seen) pushes += request.operation == SyncOperation::push;
  EXPECT_EQ(pushes, 1u);
}

TEST_F(SyncTill, TwoHealthPollsWithinFifteenSecondsAskTheCloudOnce) {
  ASSERT_NO_FATAL_FAILURE(start_till(fake_->api_url()));
  for (int i = 0; i < 2; ++i) {
    TestResponse answer = till_->send("GET", "/api/sync/health", {}, token_);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(Json::parse(answer.body)["backgroundRefresh"], true);
  }
  ASSERT_TRUE(eventually([&] { return !health_row().is_null(); }));
  EXPECT_EQ(count(SyncOperation::health), 1u);
  EXPECT_EQ(health_row()["reachable"], 1);
}

TEST_F(SyncTill, ALostCloudIsRecordedByTheHealthRefresh) {
  // The fake is stopped before the till starts, so its address refuses every connection.
  const std::string url = fake_->api_url();
  fake_.reset();
  ASSERT_NO_FATAL_FAILURE(start_till(url));
  TestResponse answer = till_->send("GET", "/api/sync/health", {}, token_);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  ASSERT_TRUE(eventually([&] { return !health_row().is_null(); })) << till_log();
  const Json row = health_row();
  EXPECT_EQ(row["ok"], 0);
  EXPECT_EQ(row["reachable"], 0);
  EXPECT_TRUE(row["error"].is_string() &&
              row["error"].get<std::string>().starts_with("cloud unreachable: ")) << row.dump();

  // The next poll's answer, after fifteen seconds would have passed, carries the record.
  TestResponse recorded = till_->send("GET", "/api/sync/health", {}, token_);
  const Json body = Json::parse(recorded.body);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["cloudReachable"], false);
}

}  // namespace
}  // namespace pos
