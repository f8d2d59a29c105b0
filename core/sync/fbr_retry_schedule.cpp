#include "core/sync/fbr_retry_schedule.h"

#include <string>

#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/sync/cloud_reachability.h"
#include "core/sync/sync_runtime.h"
#include "core/sync/sync_threads.h"

namespace pos {

void start_fbr_retry_if_due(const ApiState& state) {
  // The background worker offers this on every pass; the start-up's retry ticker offers it too,
  // so a till without a POS API URL still files its invoices again.
  const SyncRuntime* runtime = state.sync.get();
  if (runtime == nullptr || !runtime->steps.fbr_retry_pass) return;
  if (cloud_known_unreachable(state.data_dir)) return;
  const int64_t now = now_unix_ms();
  int64_t last = runtime->last_fbr_retry_at.load();
  if (now - last < kFbrRetrySpacingMs) return;
  if (!runtime->last_fbr_retry_at.compare_exchange_strong(last, now)) return;
  if (runtime->fbr_retry_in_flight.exchange(true)) return;
  Status started = start_sync_thread(state, [](const ApiState& copy) { copy.sync->steps.fbr_retry_pass(copy); });
  if (!started.ok()) {
    append_log_line(state.data_dir, "WARN", "fbr",
                    "background retry not started: " + started.error().message);
    runtime->fbr_retry_in_flight.store(false);
    int64_t expected = now;
    runtime->last_fbr_retry_at.compare_exchange_strong(expected, last);
  }
}

}  // namespace pos
