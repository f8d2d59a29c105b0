#pragma once
// The settings screen's document: one register's POS settings with the tenant's desktop sections.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/settings?registerId=R (any signed-in user): first brings in the tenant's governance
// policy (a failure is only logged), then answers R's masked POS settings ("local-register-main"
// without R) with the desktop sections; "desktop_settings_read_failed" with the store's text, 400 or
// 409 when the store refused the register's row for the till's tenant or register, else 500.
ApiResponse get_settings(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// PUT /api/settings?registerId=R (managers and owners): the body's top-level members replace the
// register's stored sections whole and its desktop sections go to the tenant settings. A body
// with `branding` needs the owner (403 "owner_required"); a change of the tax or of where fiscal
// submissions go needs settings.fiscal_tax.manage (403 "fiscal_settings_forbidden"). Answers the
// saved document as GET does, the token masked; 202 with the queue members added when the
// cluster holds back a tax change; "desktop_settings_read_failed",
// "desktop_tenant_settings_write_failed" or "desktop_settings_write_failed" with the failing
// step's text: 400 for a branding limit, 400 or 409 for a write the store refused for the request's
// data, 500 for the till's own failure (the queue included).
ApiResponse update_settings(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);

}  // namespace pos
