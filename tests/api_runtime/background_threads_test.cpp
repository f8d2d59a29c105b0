#include "core/api_runtime/background_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "tests/support/settable_clock.h"

namespace pos {
namespace {

using namespace std::chrono_literals;

// A monotonic clock that moves `step_ns` forward on every reading, so a budget of seconds passes
// after a few polls without real waiting.
struct SteppingClock {
  explicit SteppingClock(uint64_t step_ns) {
    auto now = std::make_shared<std::atomic<uint64_t>>(1000000000ULL);
    auto readings = readings_;
    platform::set_monotonic_clock_for_tests([now, step_ns, readings] {
      readings->fetch_add(1);
      return now->fetch_add(step_ns);
    });
  }
  ~SteppingClock() { platform::set_monotonic_clock_for_tests({}); }
  int reads() const { return readings_->load(); }
  std::shared_ptr<std::atomic<int>> readings_ = std::make_shared<std::atomic<int>>(0);
};

TEST(BackgroundThreads, ShutdownWithoutThreadsReturnsAtOnceAndSetsTheFlag) {
  SteppingClock clock(0);
  EXPECT_FALSE(shutdown_requested());
  auto started = std::chrono::steady_clock::now();
  shutdown_background_threads(4000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(shutdown_requested());
  EXPECT_EQ(clock.reads(), 0);  // no deadline was even computed
  shutdown_background_threads(4000ms);
  EXPECT_TRUE(shutdown_requested());
}

TEST(BackgroundThreads, WorkerThatWatchesTheFlagIsJoined) {
  std::atomic<bool> ended{false};
  ASSERT_TRUE(start_background_thread([&] {
    while (!shutdown_requested()) std::this_thread::yield();
    ended.store(true);
  }).ok());
  EXPECT_EQ(registered_background_thread_count(), 1u);
  shutdown_background_threads(4000ms);
  EXPECT_TRUE(ended.load());  // joined, so its last write is visible
  EXPECT_EQ(registered_background_thread_count(), 0u);
}

TEST(BackgroundThreads, StuckThreadIsDetachedWhenTheBudgetRunsOut) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(start_background_thread([released, &ended] {
    released.wait();
    ended.store(true);
  }).ok());

  SteppingClock clock(1000000000ULL);  // one second per reading
  auto started = std::chrono::steady_clock::now();
  shutdown_background_threads(4000ms);
  // About four polls of 20 ms: the budget passed on the injected clock, not the wall.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(ended.load());
  EXPECT_GE(clock.reads(), 4);
  EXPECT_EQ(registered_background_thread_count(), 0u);
  release.set_value();
}

TEST(BackgroundThreads, StuckFirstThreadLeavesLaterOnesDetachedWithoutWaiting) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(start_background_thread([released] { released.wait(); }).ok());
  ASSERT_TRUE(start_background_thread([released] { released.wait(); }).ok());
  SteppingClock clock(1000000000ULL);
  shutdown_background_threads(2000ms);
  // Readings: the deadline, the first thread's polls, then one check before the second thread.
  EXPECT_LE(clock.reads(), 6);
  release.set_value();
}

TEST(BackgroundThreads, ThreadThatThrowsIsJoinedLikeAnyOther) {
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  ASSERT_TRUE(start_background_thread([started] {
    started.wait();
    throw std::runtime_error("worker failed");
  }).ok());
  go.set_value();
  shutdown_background_threads(4000ms);
  EXPECT_EQ(registered_background_thread_count(), 0u);
}

TEST(BackgroundThreads, RegisteredTaskIsWaitedForUntilItsFlagAndThenDropped) {
  std::shared_ptr<std::atomic<bool>> finished = register_background_task();
  std::atomic<bool> ended{false};
  // A task on some runtime: it sees the flag, does its last work, then says it is done.
  std::thread task([finished, &ended] {
    while (!shutdown_requested()) std::this_thread::yield();
    ended.store(true);
    finished->store(true);
  });
  EXPECT_EQ(registered_background_thread_count(), 1u);
  shutdown_background_threads(4000ms);
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(registered_background_thread_count(), 0u);
  task.join();
}

TEST(BackgroundThreads, StuckTaskIsLeftWhenTheBudgetRunsOut) {
  std::shared_ptr<std::atomic<bool>> finished = register_background_task();
  ASSERT_TRUE(start_background_thread([] {}).ok());  // prunes nothing: the task is not done
  EXPECT_EQ(registered_background_thread_count(), 2u);
  SteppingClock clock(1000000000ULL);
  shutdown_background_threads(2000ms);
  EXPECT_FALSE(finished->load());
  EXPECT_EQ(registered_background_thread_count(), 0u);
}

TEST(BackgroundThreads, ThreadsStartedAfterShutdownAreKeptButTheFlagStaysSet) {
  shutdown_background_threads(100ms);
  ASSERT_TRUE(start_background_thread([] {}).ok());
  EXPECT_TRUE(shutdown_requested());
  EXPECT_EQ(registered_background_thread_count(), 1u);
}

}  // namespace
}  // namespace pos
