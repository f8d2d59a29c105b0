#pragma once
// The till's record of the last cloud check ("sync.lastHealth"): the health check and the cloud's
// view of this branch's sync, which is merged into "sync.lastStatus", and GET /api/sync/health,
// which answers from the record and refreshes it in the background at most every 15 seconds.
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/api_runtime/route_table.h"
#include "core/base/result.h"

namespace pos {

inline constexpr uint64_t kRefreshSpacingMs = 15000;

// Asks the cloud's health endpoint and records the outcome, a failed request included; fails only
// without a cloud context or when the record cannot be written. Blocking.
Status check_cloud_health(const ApiState& state);

// Asks the cloud for this branch's sync status; on success records a healthy cloud and merges the
// answer's members into "sync.lastStatus". A 401 withdraws the refused credential (a device
// credential is revoked, a session token is not sent again). Blocking.
Status check_cloud_sync_status(const ApiState& state);

// check_cloud_health on a thread of its own; a failure logged as "health refresh skipped: <text>".
void health_refresh_thread(const ApiState& state);

// Starts `body` with start_sync_thread when 15 s of wall clock passed since `last_start_ms`, which
// moves only by compare-and-swap so that two callers start one thread. A refused start puts
// `last_start_ms` back and is the failure.
Status start_refresh_if_due(const ApiState& state, std::atomic<uint64_t>& last_start_ms,
                            std::function<void(const ApiState&)> body);

// GET /api/sync/health: the stored record with the cloud context's ids, always 200 (a health
// refresh that cannot be started answers the failed-handler 500).
ApiResponse get_sync_health(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
