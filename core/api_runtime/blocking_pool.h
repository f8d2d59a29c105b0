#pragma once
// A pool for blocking work (SQL, file I/O, cloud calls) that keeps it off the server's I/O
// threads. Threads start on demand up to a bound and leave after a while without work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pos {

class BlockingPool {
 public:
  BlockingPool(size_t max_threads, std::chrono::milliseconds keep_alive);
  ~BlockingPool();  // shutdown()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on a pool thread; it waits in order while every thread is busy. A task that
  // throws is the task's own fault: the exception is swallowed so the thread survives. Tasks
  // submitted after shutdown() began are dropped.
  void submit(std::function<void()> task);

  // Runs every task already submitted to its end and joins all threads.
  void shutdown();

  size_t thread_count() const;

 private:
  void worker_loop();
  void reap_finished_locked();

  const size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pos
