#pragma once
// How a local write asks the sync engine to push soon.
#include "core/api_runtime/api_types.h"

namespace pos {

// Marks a sync as requested and shortens the poll interval for a while; the first call starts the
// sync worker with a copy of `state`. Never fails and never blocks on the sync itself.
void schedule_sync_soon(const ApiState& state);

}  // namespace pos
