#pragma once
// Work handed to the shell's main thread from any thread. The shell drains it from its event loop;
// once stopped, queued and later work is dropped, so a task posted after the loop ended is
// destroyed instead of waiting for ever.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace pos::webshell {

class MainQueue {
 public:
  MainQueue() = default;
  // `wake` is called, from the posting thread, when work arrives in an empty queue. Set before
  // the first post.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

  void post(std::function<void()> task);
  // Runs the tasks queued so far, in order, on the calling (main) thread.
  void run_pending();
  // Blocks until there is work or the queue has stopped.
  void wait();
  void stop();
  bool stopped() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
};

}  // namespace pos::webshell
