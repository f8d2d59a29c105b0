#pragma once
// The settings routes of the tenant's modules: the till's profile, and the owner's choice of
// modules sent to the cloud and stored.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/settings/features: the till's profile. `refresh=governance` first syncs the tenant's
// modules from the cloud (a failure is only logged); a background sync may start afterwards.
ApiResponse get_feature_settings(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
// PUT /api/settings/modules (owner only): on a till linked to the cloud, sends the choice to the
// cloud, then stores its flags and answers the new profile (502 "module_sync_failed" and nothing
// stored when the cloud refuses). A tenant created on this till and not linked stores the choice
// and keeps it for the cloud; the feature syncs send it once the till is linked.
ApiResponse update_enabled_modules(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);

}  // namespace pos
