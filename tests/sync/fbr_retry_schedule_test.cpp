// When a fiscal retry pass starts: never while the cloud is known unreachable, at most once per
// five minutes of wall clock, never beside a pass still running, and a refused start retried.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/schema_bundles.h"
#include "core/sync/fbr_retry_schedule.h"
#include "core/sync/sync_runtime.h"
#include "platform/clock.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

class FbrRetrySchedule : public ::testing::Test {
 protected:
  void SetUp() override {
    set_schema_bundle(schema_bundle_for_industry(1));
    set_clock(1'800'000'000'000);
    state_.data_dir = env_.scope_dir();
    state_.sync = runtime_;
    // The pass reports on a promise; it leaves the flag set until the test clears it.
    runtime_->steps.fbr_retry_pass = [this](const ApiState&) {
      std::lock_guard lock(mutex_);
      ++passes_;
      if (started_) started_->set_value();
    };
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void set_clock(int64_t ms) {
    now_ms_ = ms;
    platform::set_wall_clock_for_tests([ms] { return platform::ticks_from_unix_ms(ms); });
  }
  // Offers a start at `ms`; the number of passes run since the test began once any start settled.
  int offer_at(int64_t ms) {
    set_clock(ms);
    std::future<void> started;
    {
      std::lock_guard lock(mutex_);
      started_ = std::make_unique<std::promise<void>>();
      started = started_->get_future();
    }
    const bool was_in_flight = runtime_->fbr_retry_in_flight.load();
    start_fbr_retry_if_due(state_);
    if (!was_in_flight && runtime_->fbr_retry_in_flight.load()) {
      EXPECT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    std::lock_guard lock(mutex_);
    return passes_;
  }

  testing_support::TempStoreEnv env_;
  std::shared_ptr<SyncRuntime> runtime_ = std::make_shared<SyncRuntime>();
  ApiState state_;
  int64_t now_ms_ = 0;
  std::mutex mutex_;
  std::unique_ptr<std::promise<void>> started_;
  int passes_ = 0;
};

TEST_F(FbrRetrySchedule, OnePassPerFiveMinutesAndNeverTwoAtOnce) {
  const int64_t t = now_ms_;
  EXPECT_EQ(offer_at(t), 1);
  runtime_->fbr_retry_in_flight = false;
  EXPECT_EQ(offer_at(t + 299'999), 1);
  // Due again, but the previous pass still runs: nothing starts, and the start time moves on.
  runtime_->fbr_retry_in_flight = true;
  EXPECT_EQ(offer_at(t + 300'000), 1);
  runtime_->fbr_retry_in_flight = false;
  EXPECT_EQ(offer_at(t + 599'999), 1);
  EXPECT_EQ(offer_at(t + 600'000), 2);
}

TEST_F(FbrRetrySchedule, NothingStartsWhileTheCloudIsKnownUnreachable) {
  ASSERT_TRUE(write_document(state_.data_dir, "sync.lastHealth", Json{{"cloudReachable", false}}).ok());
  EXPECT_EQ(offer_at(now_ms_), 0);
  EXPECT_EQ(runtime_->last_fbr_retry_at.load(), 0);
  ASSERT_TRUE(write_document(state_.data_dir, "sync.lastHealth", Json{{"cloudReachable", true}}).ok());
  EXPECT_EQ(offer_at(now_ms_), 1);
}

TEST_F(FbrRetrySchedule, AStateWithoutARetryPassStartsNothing) {
  runtime_->steps.fbr_retry_pass = nullptr;
  start_fbr_retry_if_due(state_);
  EXPECT_FALSE(runtime_->fbr_retry_in_flight.load());
  state_.sync = nullptr;
  start_fbr_retry_if_due(state_);
}

}  // namespace
}  // namespace pos
