#pragma once
// The pull: the cloud's changes since the till's cursor, applied to the store.
#include <cstdint>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Pulls and applies what the cloud holds for the till; the number of changes applied. Blocking.
// Callers outside a sync cycle hold sync_busy around it.
Result<int64_t> pull_from_cloud(const ApiState& state);

}  // namespace pos
