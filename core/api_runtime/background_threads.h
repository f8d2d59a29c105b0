#pragma once
// The long-lived background threads of the process and the one place where they are wound down
// at exit.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/base/result.h"

namespace pos {

// True once shutdown_background_threads has run; it is never cleared. Worker loops poll it.
bool shutdown_requested();

// Starts `body` on a new thread and keeps its handle so that shutdown can wait for it. Handles of
// threads that have already finished are dropped on the way. A body that throws ends its thread;
// the failure is discarded. Fails only when the system cannot start a thread.
Status start_background_thread(std::function<void()> body);

// Registers work that runs on no thread of its own (a task on an I/O runtime): shutdown waits for
// it as for a thread until the task stores true in the returned flag, its last act.
std::shared_ptr<std::atomic<bool>> register_background_task();

// Sets shutdown_requested, then waits up to `budget` (monotonic clock) for the registered threads,
// in the order they were started; finished threads are joined, those still running at the
// deadline detached. Returns at once when none is registered.
void shutdown_background_threads(std::chrono::milliseconds budget);

// Handles currently kept (finished threads included until the next start prunes them).
size_t registered_background_thread_count();

}  // namespace pos
