#include "core/api_runtime/background_threads.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/poison_mutex.h"
#include "platform/clock.h"

namespace pos {
namespace {

struct BackgroundThread {
  std::thread thread;  // not joinable for a registered task
  // Set by the thread itself as its last act, so shutdown can poll without joining.
  std::shared_ptr<std::atomic<bool>> finished;
};

std::atomic<bool> shutdown_flag{false};

struct Registry {
  PoisonMutex mutex;
  std::vector<BackgroundThread> threads;
};

Registry& registry() {
  static Registry* instance = new Registry();  // outlives every thread that may still register
  return *instance;
}

constexpr std::chrono::milliseconds kPollInterval{20};

bool deadline_passed(uint64_t deadline_ns) { return platform::monotonic_ns() >= deadline_ns; }

}  // namespace

bool shutdown_requested() { return shutdown_flag.load(); }

Status start_background_thread(std::function<void()> body) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  BackgroundThread entry;
  try {
    entry.thread = std::thread([body = std::move(body), finished]() {
      try {
        body();
      } catch (...) {
        // A thread that failed is treated like one that ended; nobody waits for its result.
      }
      finished->store(true);
    });
  } catch (const std::system_error& error) {
    return fail(std::string("failed to spawn thread: ") + error.what());
  }
  entry.finished = std::move(finished);

  std::vector<BackgroundThread> done;
  {
    auto guard = registry().mutex.lock();
    if (guard.poisoned()) {
      entry.thread.detach();
      return {};
    }
    auto& threads = registry().threads;
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->finished->load()) {
        done.push_back(std::move(*it));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    threads.push_back(std::move(entry));
  }
  // Finished threads are joined outside the lock; each join only collects an ended thread.
  for (auto& thread : done) {
    if (thread.thread.joinable()) thread.thread.join();
  }
  return {};
}

std::shared_ptr<std::atomic<bool>> register_background_task() {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto guard = registry().mutex.lock();
  if (!guard.poisoned()) registry().threads.push_back(BackgroundThread{std::thread(), finished});
  return finished;
}

void shutdown_background_threads(std::chrono::milliseconds budget) {
  shutdown_flag.store(true);
  std::vector<BackgroundThread> threads;
  {
    auto guard = registry().mutex.lock();
    if (guard.poisoned()) return;
    threads.swap(registry().threads);
  }
  if (threads.empty()) return;

  const uint64_t budget_ns = budget.count() <= 0 ? 0 : static_cast<uint64_t>(budget.count()) * 1000000ULL;
  const uint64_t deadline_ns = platform::monotonic_ns() + budget_ns;
  // One deadline for all: a stuck thread early in the list costs the later ones no extra wait,
  // and those that finished meanwhile are still joined.
  for (BackgroundThread& entry : threads) {
    while (!entry.finished->load() && !deadline_passed(deadline_ns)) {
      std::this_thread::sleep_for(kPollInterval);
    }
    if (!entry.thread.joinable()) continue;
    if (entry.finished->load()) {
      entry.thread.join();
    } else {
      entry.thread.detach();
    }
  }
}

size_t registered_background_thread_count() {
  auto guard = registry().mutex.lock();
  if (guard.poisoned()) return 0;
  return registry().threads.size();
}

}  // namespace pos
