#pragma once
// When the till files again the fiscal invoices a sale left unaccepted: at most one retry pass at a
// time, at most one start per five minutes, none while the cloud is known to be unreachable.
#include <cstdint>

#include "core/api_runtime/api_types.h"

namespace pos {

inline constexpr int64_t kFbrRetrySpacingMs = 300000;

// Starts the runtime's fiscal retry pass on a background thread with a copy of `state` when it is
// due; returns at once otherwise. A state without a sync runtime or without a retry pass starts
// nothing. A thread that cannot start is logged and leaves the flag and start time as they were,
// so the next call tries again.
void start_fbr_retry_if_due(const ApiState& state);

}  // namespace pos
