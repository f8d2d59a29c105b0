#pragma once
// Fiscal invoices a sale left unaccepted are filed again while the till runs, page open or not:
// a ticker started with the local API offers the fiscal retry to the scope a request would work
// in now, once the start-up has settled and then at every interval.
#include <chrono>
#include <functional>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

struct FbrRetryTickerOptions {
  std::chrono::milliseconds interval{30000};
  // Waits one slice of the interval; the default sleeps. Tests hand in their own.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Ends the ticker when it answers true; the default is shutdown_requested.
  std::function<bool()> stop;
  // What one tick offers; the default is start_fbr_retry_if_due.
  std::function<void(const ApiState&)> offer_retry;
};

// One tick: the request's scope of `server_state` (the active scope when one is set) gets
// `offer_retry` when its store file exists; a till not yet onboarded is left alone.
void fbr_retry_tick(const ApiState& server_state, const FbrRetryTickerOptions& options);

// Starts the ticker on a background thread with its own copy of `server_state`. Fails only when
// the thread cannot start.
Status start_fbr_retry_ticker(ApiState server_state, FbrRetryTickerOptions options = {});

}  // namespace pos
