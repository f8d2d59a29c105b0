/*
 * Forwards both readings unchanged to the inline system functions in the header.
 */
#include "platform/clock.h"

namespace pos::platform {

int64_t wall_clock_ticks() { return system_wall_clock_ticks(); }

uint64_t monotonic_ns() { return system_monotonic_ns(); }

}  // namespace pos::platform
