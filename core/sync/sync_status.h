#pragma once
// What the front end shows of the sync engine, and its "Sync now": GET /api/sync/status, which
// also brings the worker, the realtime socket and a throttled status refresh to life, and POST
// /api/sync/force, which starts one cycle and answers at once. Answers are read from the stored
// documents and three aggregate queries; the request path never waits on the cloud.
#include <cstdint>
#include <filesystem>

#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

inline constexpr const char* kSyncStartedMessage =
    "Sync started. This register will keep working while changes upload and cloud updates download in the "
    "background.";

// GET /api/sync/status: always 200 (a thread the system refuses answers the failed-handler 500).
ApiResponse get_sync_status(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// POST /api/sync/force: 202 with a cycle thread started, 200 without a cloud context.
ApiResponse force_sync(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// The 18-key status block of the force and conflict answers. Never fails.
Json build_sync_status(const ApiState& state);

// Outbox rows by state, journal rows of the 25 busiest collections and the journal triggers
// found; a failing query counts as no rows. Never fails.
Json sync_queue_counts(const std::filesystem::path& scope_dir, uint64_t pending);

}  // namespace pos
