#pragma once
// The timings of the realtime sync socket and what its task waits and reads the time with. The till
// uses the defaults; tests shorten them on the runtime they build.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace pos {

struct RealtimeSocketSettings {
  std::chrono::milliseconds shutdown_tick{500};      // an open connection looks for the exit this often
  std::chrono::milliseconds ping_period{25000};      // the ping text goes out at open and then this often
  std::chrono::milliseconds wait_slice{250};         // a wait looks for the exit before each slice
  std::chrono::milliseconds first_backoff{1000};     // the reconnect delay after a clean end
  std::chrono::milliseconds max_backoff{30000};      // the doubling stops here
  std::chrono::milliseconds credential_wait{5000};   // the wait while no usable credential is there
  std::chrono::milliseconds fast_poll_window{15000};  // how far a notice moves the fast-poll deadline
};

// Waits one slice of a wait; runs on the task's executor and must not block it.
using RealtimeSocketSleeper = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

struct RealtimeSocketOptions {
  RealtimeSocketSettings settings;
  RealtimeSocketSleeper sleeper;        // empty: a timer on the task's executor
  std::function<int64_t()> now_unix_ms;  // empty: the wall clock
  std::function<bool()> shutdown;        // empty: shutdown_requested
};

}  // namespace pos
