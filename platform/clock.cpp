#include "platform/clock.h"

#include <time.h>

namespace pos::platform {

int64_t wall_clock_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochTicks + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace pos::platform
