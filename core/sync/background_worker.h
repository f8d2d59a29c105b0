#pragma once
// The background worker: one per process, it pulls from the cloud every 2.5 to 30 seconds and, on
// the same thread, keeps the push, the LAN leases, the fiscal retry and the LAN upkeep ticking.
#include <chrono>
#include <cstdint>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"

namespace pos {

inline constexpr std::chrono::milliseconds kFirstPollInterval{2500};
inline constexpr std::chrono::milliseconds kIdlePollCeiling{20000};
inline constexpr std::chrono::milliseconds kBusyCloudInterval{30000};
inline constexpr std::chrono::milliseconds kSocketPollFloor{8000};
inline constexpr std::chrono::milliseconds kWorkerWaitSlice{500};
inline constexpr int64_t kPushSpawnSpacingMs = 10000;

// The wait after a pull: fast while changes arrive or within the fast-poll window, growing by
// 2.5 s up to 20 s while idle, and by the kind of error after a failure.
std::chrono::milliseconds interval_after_pull(std::chrono::milliseconds previous, const SyncResult<int64_t>& pulled,
                                              bool within_fast_poll);

// Starts a push thread when pushes are not parked or running, 10 s have passed since the last
// start and the outbox or the journal holds work.
void spawn_sync_push_if_due(const ApiState& state);

// Starts the background worker the first time it is called; a refused start is the failure and
// lets the next call try again. A state without a sync runtime starts nothing.
Status start_background_worker_once(const ApiState& state);

// The worker's body: runs until the exit is asked for, noticed within one 500 ms wait slice.
void run_background_worker(const ApiState& state);

}  // namespace pos
