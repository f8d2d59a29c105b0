#pragma once
// A started till answers its first requests before its background work reaches for the store:
// the workers that start with the till (the fiscal retry ticker, the sync worker a write wakes)
// wait until the API has answered its first few requests or a short time has passed. Until the
// start-up arms the wait, everything counts as settled.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pos {

struct StartupSettling {
  size_t answers = 8;                              // answered requests of the API ("/api/...")
  std::chrono::milliseconds longest{3000};         // after this, settled however few came
  std::function<int64_t()> now_ms;                 // a monotonic clock in ms; the process's by default
};

// Starts the wait from now; a rule of no answers settles at once.
void arm_startup_settling(StartupSettling rule);

// Counts an answered request of the API; the server calls it for each.
void note_api_answer();

bool startup_settled();

// Returns once the start-up has settled, waiting in slices through `sleep`; false when `stop`
// asked for the exit first.
bool wait_for_startup_settled(const std::function<void(std::chrono::milliseconds)>& sleep,
                              const std::function<bool()>& stop);

}  // namespace pos
