/*
 * Runs the till's sync loop on a background thread: wait, pull from the cloud, do a round of
 * upkeep, until a stop is requested. Each pull's outcome sets the next wait and that wait is fed
 * back in, so quiet polls spread out and a pull with changes brings them close again. Pushes get
 * threads of their own, started from the upkeep round when outgoing work is counted. The parts
 * coordinate through atomics in state.sync, and without that runtime nothing starts.
 */
#include "core/sync/background_worker.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/sync/change_collection.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/fbr_retry_schedule.h"
#include "core/sync/sync_cycle.h"
#include "core/sync/sync_runtime.h"
#include "core/sync/sync_threads.h"

namespace pos {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kNoCloudInterval{20000};

// Waits `interval` in slices, looking for the exit before each; false when it was asked for.
bool wait_interval(const ApiState& state, milliseconds interval) {
  for (milliseconds waited{0}; waited < interval;) {
    if (sync_stop_requested(state)) return false;
    const milliseconds slice = std::min(kWorkerWaitSlice, interval - waited);
    sync_wait(state, slice);
    waited += slice;
  }
  return true;
}

// A step that throws is logged and the worker goes on.
template <typename Step>
void run_step(const char* name, Step step) {
  try {
    step();
  } catch (const std::exception& error) {
    log_info("sync", std::string(name) + " skipped: " + error.what());
  }
}

void run_upkeep(const ApiState& state) {
  const LanServices& lan = lan_services(state);
  run_step("push spawn", [&] { spawn_sync_push_if_due(state); });
  run_step("receipt lease refill", [&] { lan.refill_receipt_lease_in_background(state); });
  run_step("fiscal retry", [&] { start_fbr_retry_if_due(state); });
  run_step("stock lease", [&] { lan.request_stock_lease(state); });
  run_step("shared config publish", [&] { lan.publish_shared_config_queue(state); });
  run_step("LAN certificate upkeep", [&] { lan.lan_pki_upkeep(state); });
  run_step("LAN listener", [&] { lan.start_lan_listener_thread(state); });
  run_step("LAN discovery", [&] { lan.start_lan_discovery(state); });
  run_step("peer probe", [&] { lan.start_peer_probe_thread(state); });
  run_step("consensus node", [&] { lan.start_consensus_thread(state); });
}

// One pull unless another runs; the wait that follows it.
milliseconds poll_once(const ApiState& state, milliseconds previous) {
  const SyncRuntime& runtime = *state.sync;
  const int64_t now = now_unix_ms();
  // Judged before the pull, so a deadline that passes while it runs still counts as fast polling.
  const bool within_fast_poll = now < runtime.fast_poll_deadline.load();
  SyncBusyClaim claim(runtime);
  if (!claim.held()) return kFirstPollInterval;
  SyncResult<int64_t> pulled = SyncError{SyncErrorKind::LocalFault, "pull did not run", 0};
  try {
    pulled = run_pull_step(state);
  } catch (const std::exception& error) {
    pulled = SyncError{SyncErrorKind::LocalFault, error.what(), 0};
  }
  if (!pulled.ok()) {
    log_info("sync", "background pull skipped (" + sync_error_kind_name(pulled.error()) +
                         "): " + format_sync_error(pulled.error()));
  }
  return interval_after_pull(previous, pulled, within_fast_poll);
}

}  // namespace

milliseconds interval_after_pull(milliseconds previous, const SyncResult<int64_t>& pulled, bool within_fast_poll) {
  if (pulled.ok()) {
    if (pulled.value() > 0 || within_fast_poll) return kFirstPollInterval;
    // An empty pull lengthens the wait by one kFirstPollInterval up to the ceiling. If those were
    // 5 s and 30 s, 5 would become 10, and both 25 and 30 would give 30.
    return std::min(previous, kIdlePollCeiling - kFirstPollInterval) + kFirstPollInterval;
  }
  const SyncError& error = pulled.error();
  switch (error.kind) {
    case SyncErrorKind::Offline: return kBusyCloudInterval;
    case SyncErrorKind::Rejected:
      return error.status == 429 || error.status == 503 ? kBusyCloudInterval : kIdlePollCeiling;
    case SyncErrorKind::DeadlineExceeded: return kFirstPollInterval;
    default: return kIdlePollCeiling;
  }
}

void spawn_sync_push_if_due(const ApiState& state) {
  if (state.sync == nullptr) return;
  const SyncRuntime& runtime = *state.sync;
  // The pause is measured on the monotonic clock but the spawn spacing below on wall-clock time,
  // so the two values cannot be compared with each other.
  if (runtime.push_paused_until_ms.load() > static_cast<int64_t>(monotonic_now_ms())) return;
  if (runtime.push_in_progress.load()) return;
  const int64_t now = now_unix_ms();
  int64_t last = runtime.last_push_spawn_at.load();
  if (now - last < kPushSpawnSpacingMs) return;
  // Of two callers that read the same `last`, only one gets past. The claim stays when nothing is
  // pending, so the next count also waits out the spacing.
  if (!runtime.last_push_spawn_at.compare_exchange_strong(last, now)) return;
  if (count_pending_outbox(state.data_dir) == 0 && count_dirty_entities(state.data_dir) == 0) return;
  Status started = start_sync_thread(state, push_tick_thread);
  if (!started.ok()) {
    int64_t expected = now;
    // Gives the claim back so a later round can retry at once, unless a newer claim has replaced
    // this one.
    runtime.last_push_spawn_at.compare_exchange_strong(expected, last);
    log_info("sync", "push thread not started: " + started.error().message);
  }
}

Status start_background_worker_once(const ApiState& state) {
  if (state.sync == nullptr) return {};
  // exchange sets the mark and returns the old value in one step, so simultaneous callers start
  // one worker; the others get success.
  if (state.sync->background_worker_started.exchange(true)) return {};
  Status started = start_sync_thread(state, run_background_worker);
  if (!started.ok()) {
    state.sync->background_worker_started.store(false);
    log_info("sync", "background worker not started: " + started.error().message);
  }
  return started;
}

void run_background_worker(const ApiState& state) {
  if (state.sync == nullptr) return;
  milliseconds interval = kFirstPollInterval;
  for (;;) {
    if (!wait_interval(state, interval)) return;
    // wait_interval looks before each slice but not after the last, so a stop during that one is
    // caught here.
    if (sync_stop_requested(state)) return;
    // Without a POS API URL nothing connects: no pull and none of the upkeep.
    if (!sync_cloud_context(state).ok()) {
      interval = kNoCloudInterval;
      continue;
    }
    interval = poll_once(state, interval);
    // Only ever lengthens the wait; the result is also the `previous` of the next pull.
    if (state.sync->realtime_socket_connected.load()) interval = std::max(interval, kSocketPollFloor);
    // Also reached after a failed or skipped pull, so pushes and LAN upkeep do not depend on it.
    run_upkeep(state);
  }
}

}  // namespace pos
