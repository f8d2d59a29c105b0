#pragma once
// Background passes (sync collection, push bookkeeping) make many short store uses, and a thread
// that lets go of the store and takes it again at once beats a request thread that has been
// waiting for it. A background thread therefore waits, before each store use, while a request
// waits for the store: never longer than `longest_wait`, so a busy till still syncs.
//
// A request that comes while a background use holds the store still waits for that use. A long
// pass on a till that sells without a break (each sale's journal folded right behind it) would
// hold the store for half the time, so between its batches such a pass is paced as the release
// check is: it pauses while the requests use the store, and runs a while after each pause.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/local_db/check_pace.h"

namespace pos {

class StoreTurns {
 public:
  explicit StoreTurns(std::chrono::milliseconds longest_wait) : longest_wait_(longest_wait) {}
  StoreTurns(const StoreTurns&) = delete;
  StoreTurns& operator=(const StoreTurns&) = delete;

  // Around a request's wait for the store: before it asks for the lock, once it holds it.
  void request_waiting();
  void request_served();
  // Before a background use: returns once no request waits, or after the longest wait.
  void let_requests_first();

  // When a request's store use ended (monotonic nanoseconds).
  void request_done(uint64_t now_ns) { last_request_ns_.store(now_ns); }
  // When the last request's store use ended; zero before the first.
  uint64_t last_request_ns() const { return last_request_ns_.load(); }
  // Between two batches of a background pass, at `now_ns`: pauses for as long as `pace` says,
  // given the requests' last store use; a pause ends early once stop_pausing is called. True
  // when it paused: the caller then tells `pace` when the pass resumed.
  bool pace(CheckPace& pace, uint64_t now_ns);
  // Ends every pause and refuses later ones (the till is stopping).
  void stop_pausing();
  // How many threads are in a pause now.
  int pausing_threads() const { return pausing_threads_.load(); }

 private:
  std::chrono::milliseconds longest_wait_;
  std::atomic<int> waiting_requests_{0};
  std::atomic<int> yielding_threads_{0};
  std::atomic<uint64_t> last_request_ns_{0};
  std::atomic<int> pausing_threads_{0};
  bool stopped_ = false;  // under mutex_
  std::mutex mutex_;
  std::condition_variable served_;
  std::condition_variable stopping_;
};

}  // namespace pos
