/*
 * Lets a test replace the wall clock or the monotonic clock; each read takes the override if one
 * is set and the system clock otherwise, with one mutex guarding both.
 */
#include "tests/support/settable_clock.h"

#include <mutex>

namespace pos::platform {
namespace {

std::mutex override_mutex;
std::function<int64_t()> wall_override;
std::function<uint64_t()> monotonic_override;

}  // namespace

int64_t wall_clock_ticks() {
  {
    std::lock_guard lock(override_mutex);
    // Runs with the mutex held, so an override must not read or set these clocks.
    if (wall_override) return wall_override();
  }
  return system_wall_clock_ticks();
}

uint64_t monotonic_ns() {
  {
    std::lock_guard lock(override_mutex);
    if (monotonic_override) return monotonic_override();
  }
  return system_monotonic_ns();
}

void set_wall_clock_for_tests(std::function<int64_t()> ticks) {
  std::lock_guard lock(override_mutex);
  wall_override = std::move(ticks);
}

void set_monotonic_clock_for_tests(std::function<uint64_t()> ns) {
  std::lock_guard lock(override_mutex);
  monotonic_override = std::move(ns);
}

}  // namespace pos::platform
