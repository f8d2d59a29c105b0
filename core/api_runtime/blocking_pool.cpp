#include "core/api_runtime/blocking_pool.h"

#include "core/cloud/cloud_io.h"

#include <system_error>
#include <utility>

namespace pos {

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  reap_finished_locked();
  // Idle threads already waiting will take the queued tasks; start one only for the excess.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      std::thread thread([this] { worker_loop(); });
      std::thread::id id = thread.get_id();
      threads_.emplace(id, std::move(thread));
      return;
    } catch (const std::system_error&) {
      // Out of threads for now: the task waits for one of the running threads.
    }
  }
  work_ready_.notify_one();
}

void BlockingPool::shutdown() {
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
  }
  // Threads only leave the map under the lock and a stopping pool starts none, so one pass after
  // each join collects them all.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) break;
      auto first = threads_.begin();
      thread = std::move(first->second);
      threads_.erase(first);
    }
    if (thread.joinable()) thread.join();
  }
  std::lock_guard lock(mutex_);
  finished_.clear();
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

void BlockingPool::reap_finished_locked() {
  for (std::thread::id id : finished_) {
    auto found = threads_.find(id);
    if (found == threads_.end()) continue;
    // The finished thread touches nothing of the pool after reporting itself, so this join is
    // immediate.
    if (found->second.joinable()) found->second.join();
    threads_.erase(found);
  }
  finished_.clear();
}

void BlockingPool::worker_loop() {
  // A task here that calls the cloud gets a thread of its own for the call.
  mark_thread_as_runtime_thread();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_ready_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    lock.lock();
  }
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace pos
