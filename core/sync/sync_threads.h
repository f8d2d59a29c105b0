#pragma once
// How the sync engine starts, paces and stops its threads: every start goes through the runtime's
// starter into the process's one registry of background threads, every wait through the runtime's
// sleep, and every loop watches the exit.
#include <chrono>
#include <functional>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Starts `body` on a thread of its own with a copy of `state`; returns at once. A refused start is
// the failure, and the caller undoes what it set for the thread.
Status start_sync_thread(const ApiState& state, std::function<void(const ApiState&)> body);

// The exit was asked for (the runtime's check, else shutdown_requested).
bool sync_stop_requested(const ApiState& state);

// Waits `span` through the runtime's sleep (the calling thread's sleep without one).
void sync_wait(const ApiState& state, std::chrono::milliseconds span);

}  // namespace pos
