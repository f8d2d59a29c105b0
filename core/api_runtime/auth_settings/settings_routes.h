#pragma once
// The settings screen's document: one register's POS settings with the tenant's desktop sections.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/settings?registerId=R (any signed-in user): first brings in the tenant's governance
// policy (a failure is only logged), then answers R's masked POS settings ("local-register-main"
// without R) with the desktop sections; 500 "desktop_settings_read_failed" with the store's text.
ApiResponse get_settings(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
