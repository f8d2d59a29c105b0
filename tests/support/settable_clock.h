#pragma once
// The clock of the test programs: platform/clock.h's two clocks, each of which a test can set.
// Linked into every test program in place of the system clock, so the till itself has no switch.
#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace pos::platform {

// Replace a clock; an empty function restores the system clock.
void set_wall_clock_for_tests(std::function<int64_t()> ticks);
void set_monotonic_clock_for_tests(std::function<uint64_t()> ns);

}  // namespace pos::platform
