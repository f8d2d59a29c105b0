#pragma once
// Work beside the requests (the release check, which reads and decrypts every page of the store;
// a sync pass folding a long journal) slows a sale or a search running at the same time. While
// the till serves (a request's store use ended within the busy window) such work pauses; after
// each pause it runs a while before it may pause again, so it still ends on a till that is never
// quiet.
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
  // The pause the work takes at `now_ns`, the last request's store use having ended at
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
