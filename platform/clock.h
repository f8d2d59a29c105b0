#pragma once
// The two clocks of the system. Every wall-clock and monotonic reading goes through here so that
// tests can set the time instead of sleeping: the test programs link a settable clock
// (tests/support/settable_clock.h) in place of clock.cpp, which therefore defines these two
// functions and nothing else.
#include <cstdint>
#include <time.h>

namespace pos::platform {

// 100-nanosecond ticks since 1601-01-01 UTC; the Unix epoch is tick kUnixEpochTicks.
inline constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

int64_t wall_clock_ticks();

// Nanoseconds of a clock that never goes back; its zero is arbitrary.
uint64_t monotonic_ns();

// The operating system's readings of the two clocks, which the functions above return.
inline int64_t system_wall_clock_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochTicks + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}
inline uint64_t system_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// Ticks of a Unix time in milliseconds (handy for tests that pin a wall-clock moment).
constexpr int64_t ticks_from_unix_ms(int64_t unix_ms) { return kUnixEpochTicks + unix_ms * 10000; }

}  // namespace pos::platform
