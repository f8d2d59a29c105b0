/*
 * Runs the till's sync work in a fixed order: activate the key, push, then pull, with a status
 * write around each stage so the front end can follow. One classifier turns a push or pull error
 * into the direction word of that status. The thread bodies build on the same steps; as they
 * return nothing, a failed cycle or status check ends as a log line.
 */
#include "core/sync/sync_cycle.h"

#include <cstdint>
#include <optional>

#include "core/app/file_log.h"
#include "core/sync/cloud_health.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/cloud_sync_key.h"
#include "core/sync/push_worker.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

// The cycle's status writes never fail the cycle: the status line is a report, not the work.
void report(const ApiState& state, bool in_progress, const std::string& direction, const std::string& message) {
  (void)write_sync_last_status(state, in_progress, direction, message);
}

void report_failure(const ApiState& state, const SyncError& error) {
  report(state, false, sync_failure_direction(error), sync_error_user_message(error));
}

}  // namespace

std::string sync_failure_direction(const SyncError& error) {
  switch (error.kind) {
    case SyncErrorKind::Offline:
    case SyncErrorKind::Stalled: return "offline";
    // HTTP 429 (too many requests) and 503 (service unavailable) mean a busy cloud, so they read
    // "offline"; a 400 reads "failed".
    case SyncErrorKind::Rejected: return error.status == 429 || error.status == 503 ? "offline" : "failed";
    case SyncErrorKind::NotApplicable: return "idle";
    case SyncErrorKind::DeadlineExceeded:
    case SyncErrorKind::MalformedResponse:
    case SyncErrorKind::LocalFault: return "failed";
  }
  return "failed";
}

Status run_sync_cycle(const ApiState& state) {
  (void)activate_cloud_sync_key(state);
  report(state, true, "upload", "Uploading local changes to cloud...");
  // An empty optional means the push succeeded; a value is its error.
  std::optional<SyncError> pushed = run_push_worker(state);
  if (!pushed) {
    report(state, true, "download", "Downloading cloud updates...");
    SyncResult<int64_t> pulled = run_pull_step(state);
    if (!pulled.ok()) {
      report_failure(state, pulled.error());
      return fail(format_sync_error(pulled.error()));
    }
    report(state, false, "idle", sync_pulled_message(pulled.value()));
    return {};
  }
  report_failure(state, *pushed);
  // Tests the kind, not the direction word: a 429 is shown as "offline" yet still pulls, because
  // the cloud did answer. The pull's result is dropped, so the caller gets the push's error either
  // way.
  if (pushed->kind != SyncErrorKind::Offline && pushed->kind != SyncErrorKind::Stalled) {
    // Cloud updates still arrive while the cloud refuses an upload.
    (void)run_pull_step(state);
  }
  return fail(format_sync_error(*pushed));
}

void run_logged_sync_cycle(const ApiState& state) {
  Status cycle = run_sync_cycle(state);
  if (!cycle.ok()) log_info("sync", "sync skipped: " + cycle.error().message);
}

void push_tick_thread(const ApiState& state) { push_tick(state); }

void force_sync_thread(const ApiState& state) { run_logged_sync_cycle(state); }

void status_refresh_thread(const ApiState& state) {
  (void)activate_cloud_sync_key(state);
  Status checked = check_cloud_sync_status(state);
  if (!checked.ok()) log_info("sync", "status refresh skipped: " + checked.error().message);
  // The claim below dereferences this pointer, so a state without one must stop here.
  if (state.sync == nullptr) return;
  SyncBusyClaim claim(*state.sync);
  if (claim.held()) (void)run_pull_step(state);
}

void conflict_refresh_thread(const ApiState& state) {
  Status checked = check_cloud_sync_status(state);
  if (!checked.ok()) log_info("sync", "status refresh after conflict resolution skipped: " + checked.error().message);
  pull_after_resolution(state);
}

}  // namespace pos
