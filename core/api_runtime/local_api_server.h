#pragma once
// The loopback HTTP server that carries the whole back office: bound to 127.0.0.1 only, served by
// its own I/O threads, which run handlers themselves while one of them stays free, and hand the
// rest to a bounded pool of blocking threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

using ApiLogCallback = std::function<void(const std::string&)>;
using ApiDispatch = std::function<ApiResponse(const ApiRequest&, const ApiState&, const RequestCredentials&)>;

// At most this many handlers run on the pool at once (besides those on spare I/O threads);
// further requests wait for a free thread.
inline constexpr size_t kMaxBlockingThreads = 512;

// What one client may hold of the server. A connection that is slow to send its request, or idle
// between requests, is dropped, so that no local program can tie the server up by connecting and
// sending nothing.
struct ServerLimits {
  std::chrono::milliseconds header_timeout{10'000};  // from the connection or first byte to the end of the header
  std::chrono::milliseconds body_timeout{30'000};    // for the whole body (and for writing the answer)
  std::chrono::milliseconds idle_timeout{60'000};    // between requests on a kept-alive connection
  // At most this many connections, and never more than the process's descriptor limit leaves
  // room for. A connection beyond the cap closes the one that has waited longest for a request
  // (or its header) to arrive; when every connection is busy, it is accepted and closed at once.
  size_t max_sessions = 256;
  // After an accept fails for want of descriptors, accepting pauses between this and twice this.
  std::chrono::milliseconds accept_backoff{50};
};

// The defaults above, each replaced by its setting when that holds a positive whole number:
// POS_API_HEADER_TIMEOUT_MS, POS_API_BODY_TIMEOUT_MS, POS_API_IDLE_TIMEOUT_MS, POS_API_MAX_SESSIONS,
// POS_API_ACCEPT_BACKOFF_MS.
ServerLimits server_limits_from_settings();

// Binds 127.0.0.1 at `port` or, while that is in use, at the first free of the next five ports,
// and serves every request through the request pipeline and `dispatch` until the process ends
// (or stop_local_api). `industry_code` is the start-up industry with unset already mapped to 1.
// Starts once per process; the failure text names the last port tried.
Status start_local_api(uint16_t port, int64_t industry_code, std::vector<std::string> route_prefixes,
                       ApiLogCallback log, ApiDispatch dispatch,
                       ServerLimits limits = server_limits_from_settings(), SaleServices sale = {},
                       std::shared_ptr<const SyncRuntime> sync = nullptr);

// The port the server listens on; 0 before a successful start and after stop_local_api.
uint16_t bound_api_port();

// The store scope directory of `industry_code` for code outside a request; fails with
// "no app data dir" when the application data directory cannot be resolved.
Result<std::filesystem::path> industry_scope_dir(int64_t industry_code);

// Stops accepting, lets running handlers finish and joins every server thread, so that the
// process can exit cleanly. Does nothing when the server is not running.
void stop_local_api();

}  // namespace pos
