/*
 * Holds background work back after start-up until enough API answers are counted or a deadline
 * passes. Arming publishes a rule, noted answers raise a counter, and waiters poll the check,
 * which sets a flag that lasts until the next arming. No timer runs: the deadline is noticed only
 * when something asks.
 */
#include "core/api_runtime/startup_settling.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace pos {
namespace {

constexpr std::chrono::milliseconds kWaitSlice{50};

struct Armed {
  size_t answers = 0;
  int64_t settles_at_ms = 0;
  std::function<int64_t()> now_ms;
};

// Read on every answer: once settled, the flag alone answers without the lock.
std::atomic<bool> settled{true};
std::atomic<size_t> answered{0};
std::mutex armed_mutex;
std::shared_ptr<const Armed> armed;

std::shared_ptr<const Armed> current_rule() {
  std::lock_guard lock(armed_mutex);
  return armed;
}

}  // namespace

void arm_startup_settling(StartupSettling rule) {
  auto next = std::make_shared<Armed>();
  next->answers = rule.answers;
  next->now_ms = rule.now_ms ? std::move(rule.now_ms)
                             : [] { return static_cast<int64_t>(platform::monotonic_ns() / 1'000'000); };
  next->settles_at_ms = next->now_ms() + rule.longest.count();
  // The three stores share the lock, so a reader that sees the cleared flag blocks in current_rule
  // until the new rule is in place.
  std::lock_guard lock(armed_mutex);
  answered.store(0);
  settled.store(rule.answers == 0 || rule.longest.count() <= 0);
  armed = std::move(next);
}

void note_api_answer() {
  if (settled.load(std::memory_order_relaxed)) return;
  answered.fetch_add(1);
}

bool startup_settled() {
  if (settled.load()) return true;
  std::shared_ptr<const Armed> rule = current_rule();
  // With 8 answers and 3000 ms armed at 10000, this settles at the eighth answer or at the first
  // check from 13000 on.
  if (rule == nullptr || answered.load() >= rule->answers || rule->now_ms() >= rule->settles_at_ms) {
    settled.store(true);
    return true;
  }
  return false;
}

bool wait_for_startup_settled(const std::function<void(std::chrono::milliseconds)>& sleep,
                              const std::function<bool()>& stop) {
  while (!startup_settled()) {
    if (stop && stop()) return false;
    sleep(kWaitSlice);
  }
  return true;
}

}  // namespace pos
