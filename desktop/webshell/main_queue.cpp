#include "desktop/webshell/main_queue.h"

#include <utility>

namespace pos::webshell {

void MainQueue::post(std::function<void()> task) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;  // `task` is destroyed here, outside the queue
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  if (was_empty && wake_) wake_();
}

void MainQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

void MainQueue::wait() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
}

void MainQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
  }
  ready_.notify_all();
  // Destroyed without the lock: a task may own a reply whose destruction posts again.
}

bool MainQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace pos::webshell
