#pragma once
// Where onboarding stands, the two cloud addresses set by hand, and starting onboarding over.
// All three answer the onboarding status.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/onboarding/status: 200, or 503 "native_api_local_database_unavailable". Changes nothing.
ApiResponse handle_onboarding_get_status(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args);
// PATCH /api/onboarding/connection-config: a text sets `posApiUrl` / `governanceApiUrl`, null
// clears it, anything else leaves it; the state is kept.
ApiResponse handle_onboarding_save_connection_config(const ApiState& state,
                                                     const ApiRequest& request,
                                                     const RouteArgs& args);
// POST /api/onboarding/reset: the default document and a session document without users. The
// store's other rows stay.
ApiResponse handle_onboarding_reset(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

}  // namespace pos
