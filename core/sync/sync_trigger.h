#pragma once
// How a local write asks the sync engine to push soon: a short-lived sync worker runs a cycle
// 300 ms after the write, and once more while writes keep arriving.
#include <chrono>

#include "core/api_runtime/api_types.h"

namespace pos {

inline constexpr std::chrono::milliseconds kSyncWorkerDelay{300};
inline constexpr int64_t kFastPollWindowMs = 15000;

// Marks a sync as requested and shortens the poll interval for 15 s; starts the sync worker with a
// copy of `state` unless one runs. A state without a sync runtime schedules nothing. Never fails
// and never blocks on the sync itself; a worker that cannot start is logged and the next call
// starts one.
void schedule_sync_soon(const ApiState& state);

// The sync worker's body: waits, runs a logged cycle, and repeats while a request arrived; hands
// over without losing a request that comes in as it leaves.
void run_sync_worker(const ApiState& state);

}  // namespace pos
