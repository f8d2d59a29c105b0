/*
 * Checks the pool's thread bound, its survival of a throwing task and its shutdown. Tasks are held
 * at a Gate, so that the test can look at the pool while its threads are busy; shutdown() must
 * finish queued tasks, and later ones are dropped.
 */
#include "core/api_runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace pos {
namespace {

// A gate the tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Tasks and the test wait on the same condition variable for different things, so all are
    // woken.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_for_waiters(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(BlockingPool, NeverRunsMoreThanItsBoundAndRunsEveryTask) {
  BlockingPool pool(4, std::chrono::milliseconds(60'000));
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    pool.submit([&] {
      int now = ++running;
      int seen = most.load();
      // A failed exchange reloads `seen`, so the loop ends once `most` is at least `now`.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate.wait();
      --running;
      ++done;
    });
  }
  // Without this wait the gate could open before four tasks ever overlapped.
  gate.wait_for_waiters(4);
  EXPECT_EQ(pool.thread_count(), 4u);
  gate.open();
  pool.shutdown();
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(most.load(), 4);
}

TEST(BlockingPool, AThrowingTaskLeavesThePoolWorking) {
  BlockingPool pool(1, std::chrono::milliseconds(60'000));
  pool.submit([] { throw std::runtime_error("task failed"); });
  std::promise<int> answer;
  pool.submit([&answer] { answer.set_value(7); });
  EXPECT_EQ(answer.get_future().get(), 7);
}

TEST(BlockingPool, TasksAfterShutdownAreDropped) {
  BlockingPool pool(2, std::chrono::milliseconds(60'000));
  pool.shutdown();
  bool ran = false;
  pool.submit([&ran] { ran = true; });
  pool.shutdown();
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace pos
