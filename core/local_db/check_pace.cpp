/*
 * Guarantees background work a minimum run between pauses: on a busy till with the default limits,
 * 15 ms into a run gives zero, 25 ms gives 200 ms.
 */
#include "core/local_db/check_pace.h"

namespace pos {

std::chrono::nanoseconds CheckPace::pause_at(uint64_t now_ns, uint64_t last_use_ns) {
  if (!started_) {
    started_ = true;
    running_since_ns_ = now_ns;
  }
  const auto busy_window = static_cast<uint64_t>(limits_.busy_window.count());
  const bool busy = last_use_ns != 0 && now_ns < last_use_ns + busy_window;
  const auto ran = std::chrono::nanoseconds(now_ns - running_since_ns_);
  if (!busy || ran < limits_.shortest_run) return std::chrono::nanoseconds::zero();
  return limits_.longest_pause;
}

}  // namespace pos
