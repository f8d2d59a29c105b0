#include "core/api_runtime/auth_settings/settings_routes.h"

#include <string>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/desktop_settings.h"
#include "core/api_runtime/auth_settings/governance_policy.h"
#include "core/api_runtime/auth_settings/pos_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"

namespace pos {

ApiResponse get_settings(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::string register_id = query_param(request, "registerId").value_or(kDefaultRegisterId);
  // The screen shows what the store holds; a policy that cannot be fetched now comes next time.
  if (Result<int64_t> synced = load_tenant_policy_settings(state); !synced.ok()) {
    log_warn("settings", "governance tenant policy sync failed: " + synced.error().message);
  }
  Result<Json> settings = load_pos_settings(state, register_id, true);
  if (!settings.ok()) {
    return error_response(500, "desktop_settings_read_failed", settings.error().message);
  }
  insert_desktop_settings(*settings, load_desktop_settings(state));
  return json_response(200, *settings);
}

}  // namespace pos
