#pragma once
// The conflicts the front end lists and settles: those the till recorded itself while applying a
// pull ("pull-conflict:..."), settled here by applying the cloud's version or keeping the local
// one, and the cloud's own, settled by one request to the cloud.
#include "core/api_runtime/route_table.h"

namespace pos {

inline constexpr const char* kLocalConflictPrefix = "pull-conflict:";

// GET /api/sync/conflicts: the status document's `recentConflicts` as stored, else []. Always 200.
ApiResponse list_sync_conflicts(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// POST /api/sync/conflicts/{id}/{action}, the id decoded and the action one of "keep-cloud",
// "keep-local" and "ignore".
ApiResponse resolve_sync_conflict(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
