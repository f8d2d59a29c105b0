#pragma once
// The realtime sync socket: a WebSocket to the cloud over which the cloud tells the till at once
// that there is something to pull, or that its governed settings changed. One task per process on
// the cloud I/O runtime keeps it open, reconnecting after a growing wait, and closes it at exit.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/cloud/cloud_io.h"
#include "core/sync/realtime_socket_settings.h"

namespace pos {

// The socket address for the cloud API `base` and the branch: the sync URL of "socket", with
// "https://" as "wss://" and "http://" as "ws://" (any other scheme unchanged), then
// "?branchId=" and the percent-encoded branch id.
std::string realtime_socket_url(std::string_view base, std::string_view branch_id);

// Waits `duration` in slices, returning at once when the exit is asked for before a slice.
boost::asio::awaitable<void> sleep_unless_shutdown(std::chrono::milliseconds duration,
                                                   const RealtimeSocketOptions& options);

// What a text frame asks for: nothing (not a "sync" notice), a pull (false) or a refresh of the
// governed settings and modules (true, when `entityTypes` names "tenantSetting").
std::optional<bool> realtime_notice_refreshes_settings(std::string_view text);

// Acts on one "sync" notice: refreshes the governed settings and modules, or moves the fast-poll
// deadline and pulls unless a pull is already under way. Blocking; a state without a sync
// runtime does nothing. An exception of a step leaves the process flags as they were.
void handle_realtime_sync_message(const ApiState& state, bool refresh_settings);

// The socket task: passes of credential, connection and backoff until the exit is asked for. Runs
// on `runtime`'s worker, its blocking work on the runtime's pool. Uses the state's sync runtime
// (its steps, options and flags); without one it ends at once.
boost::asio::awaitable<void> run_realtime_socket(ApiState state, CloudIoRuntime& runtime);

// Starts the socket task once per process. When the runtime cannot be had the start is undone, so
// a later call tries again; a state without a sync runtime starts nothing. The exit waits for the
// task (shutdown_background_threads).
using CloudIoRuntimeSource = std::function<Result<CloudIoRuntime*>()>;
void start_realtime_socket_once(const ApiState& state, const CloudIoRuntimeSource& runtime = cloud_io_runtime);

}  // namespace pos
