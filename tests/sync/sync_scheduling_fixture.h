#pragma once
// The push fixture's till with the sync engine's threads under the test's hand: a starter that
// runs each body on a thread the test joins (or refuses, or only counts), a sleep that records the
// wait and moves both clocks, and an exit the test asks for.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.h"
#include "tests/sync/push_fixture.h"

namespace pos {

class SyncThreadsStore : public SyncPushStore {
 protected:
  enum class Starts { run, refuse, count_only };

  void SetUp() override {
    SyncPushStore::SetUp();
    wire_runtime();
  }
  void TearDown() override {
    join_threads();
    SyncPushStore::TearDown();
  }

  void wire_runtime() {
    runtime_->start_thread = [this](std::function<void()> body) -> Status {
      std::lock_guard lock(mutex_);
      if (starts_mode_ == Starts::refuse) return fail("failed to spawn thread: Resource temporarily unavailable");
      ++starts_;
      if (starts_mode_ == Starts::run) threads_.emplace_back(std::move(body));
      return {};
    };
    runtime_->sleep = [this](std::chrono::milliseconds span) {
      {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(span);
      }
      if (on_sleep_) on_sleep_(span);
      advance_wall_ms(span.count());
      advance_monotonic_ms(span.count());
    };
  }
  void set_starts(Starts mode) {
    std::lock_guard lock(mutex_);
    starts_mode_ = mode;
  }
  int starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // Joins every thread started so far, and those they start in turn.
  void join_threads() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
      }
      if (running.empty()) return;
      for (std::thread& thread : running) thread.join();
    }
  }
  size_t sleeps_of(std::chrono::milliseconds span) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(sleeps_.begin(), sleeps_.end(), span));
  }
  size_t requests_of(testing_support::SyncOperation operation) const {
    size_t count = 0;
    for (const auto& request : fake_->requests()) count += request.operation == operation;
    return count;
  }

  std::mutex mutex_;
  Starts starts_mode_ = Starts::run;
  int starts_ = 0;
  std::vector<std::thread> threads_;
  std::vector<std::chrono::milliseconds> sleeps_;
  // Runs inside every wait, before the clocks move; set before any thread starts.
  std::function<void(std::chrono::milliseconds)> on_sleep_;
};

}  // namespace pos
