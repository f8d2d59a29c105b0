#pragma once
// The LAN's process-wide values in one object: one for the executable, one per till in a test.
// The API state carries a handle to it (ApiState::lan); every LAN operation reaches the values
// through the state it is given, and an empty handle means the executable's.
#include <atomic>
#include <cstdint>

#include "core/api_runtime/api_types.h"

namespace pos {

struct LanRuntime {
  // The certificate upkeep: the Unix ms of the latest attempt that passed its throttle, and
  // whether an attempt runs now. Both move only by compare-and-swap or exchange.
  mutable std::atomic<uint64_t> pki_upkeep_last_attempt_ms{0};
  mutable std::atomic<bool> pki_upkeep_in_flight{false};
};

// The executable's runtime.
const LanRuntime& lan_runtime();
// The state's runtime, else the executable's.
const LanRuntime& lan_runtime(const ApiState& state);

}  // namespace pos
