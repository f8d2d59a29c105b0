/*
 * Offers the fiscal retry from one background thread, first when the start-up has settled and then
 * after each interval, until the stop check answers true. Sleep, stop and offer are replaceable
 * functions, filled with defaults before the thread starts, so the loop can call them without
 * testing for empty ones.
 */
#include "desktop/fbr_retry_ticker.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/api_runtime/startup_settling.h"
#include "core/local_db/store_scope.h"
#include "core/sync/fbr_retry_schedule.h"

namespace pos {
namespace {

// The stop check runs at least this often, so exit never waits for a whole interval.
constexpr std::chrono::milliseconds kWaitSlice{500};

FbrRetryTickerOptions with_defaults(FbrRetryTickerOptions options) {
  if (!options.sleep) options.sleep = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
  if (!options.stop) options.stop = shutdown_requested;
  if (!options.offer_retry) options.offer_retry = start_fbr_retry_if_due;
  return options;
}

}  // namespace

void fbr_retry_tick(const ApiState& server_state, const FbrRetryTickerOptions& options) {
  // Worked out anew at each tick, so a change of active scope is followed.
  ApiState state = request_state(server_state);
  std::error_code ec;
  // With the error code a failed lookup counts as no file instead of throwing.
  if (!std::filesystem::is_regular_file(store_file_path(state.data_dir), ec)) return;
  options.offer_retry(state);
}

Status start_fbr_retry_ticker(ApiState server_state, FbrRetryTickerOptions options) {
  return start_background_thread([state = std::move(server_state), options = with_defaults(std::move(options))] {
    // An interval of zero would skip the wait below and tick without pause.
    const std::chrono::milliseconds interval = std::max(options.interval, std::chrono::milliseconds(1));
    // The pass reads the store: a till just started answers its first requests before that.
    if (!wait_for_startup_settled(options.sleep, options.stop)) return;
    while (!options.stop()) {
      fbr_retry_tick(state, options);
      // An interval of 1200 ms is slept as 500, 500 and 200, with the stop check before each
      // slice.
      for (std::chrono::milliseconds waited{0}; waited < interval && !options.stop();) {
        const std::chrono::milliseconds slice = std::min(kWaitSlice, interval - waited);
        options.sleep(slice);
        waited += slice;
      }
    }
  });
}

}  // namespace pos
