#pragma once
// Background passes (sync collection, push bookkeeping) make many short store uses, and a thread
// that lets go of the store and takes it again at once beats a request thread that has been
// waiting for it. A background thread therefore waits, before each store use, while a request
// waits for the store: never longer than `longest_wait`, so a busy till still syncs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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

 private:
  std::chrono::milliseconds longest_wait_;
  std::atomic<int> waiting_requests_{0};
  std::atomic<int> yielding_threads_{0};
  std::mutex mutex_;
  std::condition_variable served_;
};

}  // namespace pos
