#pragma once
// Four routes that belong to no record family: the owner's factory reset, the image redirect,
// the hardware configuration placeholder and the locations list of the settings screens.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/system/factory-reset (owner only): hands the receipt-number leases back, then deletes
// the store's files. 200 {ok, runtime, tablesCleared}, or 500 "factory_reset_failed". The process
// goes on running and neither reopens nor recreates the store.
ApiResponse factory_reset(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/images/proxy?url=...: 302 to the allowed image host, else 400 or 403; plain text.
// Nothing is fetched.
ApiResponse proxy_image(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/hardware/config: always the same object; the shell's commands hold the real settings.
ApiResponse hardware_route_reply(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
// GET /api/settings/locations: the `locations` of the terminal context, else [].
ApiResponse list_settings_locations(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

}  // namespace pos
