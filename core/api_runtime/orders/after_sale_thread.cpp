#include "core/api_runtime/orders/after_sale_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "core/api_runtime/background_threads.h"
#include "core/desktop_fbr/fbr_sale_thread.h"

namespace pos {
namespace {

// A few long-lived workers take the after-sale work of every sale, so a sale starts no thread of
// its own. A submission that waits on the network holds one worker; the next sale's work goes to
// an idle one or a new one, up to the limit, and queues beyond it.
constexpr size_t kMaxAfterSaleWorkers = 4;
// How often an idle worker looks for the process's shutdown.
constexpr auto kShutdownPoll = std::chrono::milliseconds(100);

class AfterSaleWorkers {
 public:
  Status submit(std::function<void()> body) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(body));
    if (idle_ > 0 || workers_ >= kMaxAfterSaleWorkers) {
      wake_.notify_one();
      return {};
    }
    ++workers_;
    lock.unlock();
    Status started = start_background_thread([this] { serve(); });
    if (started.ok()) return started;
    lock.lock();
    --workers_;
    // Without a worker to take it the work would wait for the next sale's: it is not kept.
    if (workers_ == 0) queue_.clear();
    return workers_ == 0 ? started : Status{};
  }

 private:
  // Runs queued work until the process shuts down and nothing is left to run.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (shutdown_requested()) break;
        ++idle_;
        wake_.wait_for(lock, kShutdownPoll);
        --idle_;
        continue;
      }
      std::function<void()> body = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        body();
      } catch (...) {
        // A failed submission is the fiscal worker's to retry; the worker goes on.
      }
      lock.lock();
    }
    --workers_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  size_t workers_ = 0;
  size_t idle_ = 0;
};

AfterSaleWorkers& after_sale_workers() {
  static AfterSaleWorkers* workers = new AfterSaleWorkers();  // outlives every worker thread
  return *workers;
}

}  // namespace

Status spawn_after_sale_thread(const ApiState& state, const std::string& register_id,
                               const std::string& order_id, double total_amount, double tax_amount,
                               const std::string& actor_id) {
  FbrSaleWork work{state, register_id, order_id, total_amount, tax_amount, actor_id};
  std::function<void()> body = [work = std::move(work)]() mutable { fbr_sale_thread(std::move(work)); };
  if (state.sale.start_after_sale_thread) return state.sale.start_after_sale_thread(std::move(body));
  return after_sale_workers().submit(std::move(body));
}

}  // namespace pos
