#pragma once
// One full sync cycle (key activation, push, pull) with the status lines the front end shows, and
// the bodies of the one-shot threads the sync engine starts.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/cloud/sync_error.h"

namespace pos {

// The status document's direction word after a failed push or pull: "offline" for a lost or busy
// cloud, "idle" when the cycle does not apply, else "failed".
std::string sync_failure_direction(const SyncError& error);

// Pushes, then pulls, writing each stage to "sync.lastStatus". A refused push still pulls; a lost
// connection does not. The failure is the display text of the push's or the pull's error. Blocking.
Status run_sync_cycle(const ApiState& state);
// The same with a failure logged as "sync skipped: <text>".
void run_logged_sync_cycle(const ApiState& state);

// Thread bodies, each run once on a thread of its own.
void push_tick_thread(const ApiState& state);
void force_sync_thread(const ApiState& state);
// Activates the key, asks the cloud for the till's sync status, then pulls unless a pull runs.
void status_refresh_thread(const ApiState& state);
// Asks the cloud for the sync status after a conflict was settled, then pulls.
void conflict_refresh_thread(const ApiState& state);

}  // namespace pos
