/*
 * Lets background threads give way to requests through atomic counters, and uses one mutex with
 * two condition variables for the sleeping, so a request with nobody yielding to it never locks.
 */
#include "core/local_db/store_turns.h"

namespace pos {

void StoreTurns::request_waiting() { waiting_requests_.fetch_add(1); }

void StoreTurns::request_served() {
  // The lock is taken only when a background thread may be waiting, so a request pays one atomic.
  if (waiting_requests_.fetch_sub(1) == 1 && yielding_threads_.load() > 0) {
    std::lock_guard lock(mutex_);
    served_.notify_all();
  }
}

void StoreTurns::let_requests_first() {
  if (waiting_requests_.load() == 0) return;
  std::unique_lock lock(mutex_);
  // Announced before the predicate reads the request count, and under the mutex, so the last
  // request either sees this thread and notifies it or has already brought the count to zero.
  yielding_threads_.fetch_add(1);
  served_.wait_for(lock, longest_wait_, [this] { return waiting_requests_.load() == 0; });
  yielding_threads_.fetch_sub(1);
}

bool StoreTurns::pace(CheckPace& pace, uint64_t now_ns) {
  const std::chrono::nanoseconds pause = pace.pause_at(now_ns, last_request_ns_.load());
  if (pause.count() <= 0) return false;
  std::unique_lock lock(mutex_);
  if (stopped_) return false;
  pausing_threads_.fetch_add(1);
  stopping_.wait_for(lock, pause, [this] { return stopped_; });
  pausing_threads_.fetch_sub(1);
  return true;
}

void StoreTurns::stop_pausing() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  stopping_.notify_all();
}

}  // namespace pos
