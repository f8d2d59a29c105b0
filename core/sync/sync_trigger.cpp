#include "core/sync/sync_trigger.h"

#include <exception>
#include <string>

#include "core/api_runtime/startup_settling.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/sync/sync_cycle.h"
#include "core/sync/sync_runtime.h"
#include "core/sync/sync_threads.h"

namespace pos {
namespace {

// A cycle that throws must not end the worker with its flag still set: no write would start
// another.
void run_guarded_cycle(const ApiState& state) {
  try {
    run_logged_sync_cycle(state);
  } catch (const std::exception& error) {
    log_info("sync", std::string("sync skipped: ") + error.what());
  }
}

}  // namespace

void schedule_sync_soon(const ApiState& state) {
  if (state.sync == nullptr) return;
  const SyncRuntime& runtime = *state.sync;
  runtime.fast_poll_deadline.store(now_unix_ms() + kFastPollWindowMs);
  runtime.sync_requested.store(true);
  if (runtime.sync_worker_running.exchange(true)) return;  // the running worker sees the request
  Status started = start_sync_thread(state, run_sync_worker);
  if (!started.ok()) {
    // The request stays set; clearing the flag lets the next write start a worker.
    runtime.sync_worker_running.store(false);
    log_info("sync", "sync worker not started: " + started.error().message);
  }
}

void run_sync_worker(const ApiState& state) {
  const SyncRuntime& runtime = *state.sync;
  // A cycle reads the whole outbox on the store's connection: a till just started answers its
  // first requests (a sign-in wakes this worker) before that. At the exit the cycle runs as before.
  (void)wait_for_startup_settled([&](std::chrono::milliseconds span) { sync_wait(state, span); },
                                 [&] { return sync_stop_requested(state); });
  for (;;) {
    do {
      sync_wait(state, kSyncWorkerDelay);
      runtime.sync_requested.store(false);
      run_guarded_cycle(state);
    } while (runtime.sync_requested.load());
    runtime.sync_worker_running.store(false);
    // A request that came in after the last check and before the flag was cleared found the flag
    // set and started nobody: take it, unless a new worker already did.
    if (!runtime.sync_requested.load()) return;
    if (runtime.sync_worker_running.exchange(true)) return;
  }
}

}  // namespace pos
