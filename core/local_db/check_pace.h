#pragma once
// The release check beside the requests reads and decrypts every page of the store, which slows
// a sale or a search running at the same time. While the till serves (a store call ended within
// the busy window) the check pauses; after each pause it runs a while before it may pause again,
// so it still ends on a till that is never quiet.
#include <chrono>
#include <cstdint>

namespace pos {

struct CheckPaceLimits {
  std::chrono::nanoseconds busy_window = std::chrono::milliseconds(100);
  std::chrono::nanoseconds longest_pause = std::chrono::milliseconds(200);
  std::chrono::nanoseconds shortest_run = std::chrono::milliseconds(20);
};

class CheckPace {
 public:
  explicit CheckPace(CheckPaceLimits limits = {}) : limits_(limits) {}
  // The pause the check takes at `now_ns`, the till's last store call having ended at
  // `last_use_ns` (zero: none yet); zero to go on.
  std::chrono::nanoseconds pause_at(uint64_t now_ns, uint64_t last_use_ns);
  // After a pause, at `now_ns`.
  void resumed_at(uint64_t now_ns) { running_since_ns_ = now_ns; }

 private:
  CheckPaceLimits limits_;
  bool started_ = false;
  uint64_t running_since_ns_ = 0;
};

}  // namespace pos
