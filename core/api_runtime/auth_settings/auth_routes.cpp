// The routes of the login session, the till's local users and their permissions, and of the
// settings, audit, image and system routes this family serves.
#include "core/api_runtime/auth_settings/auth_routes.h"

#include "core/api_runtime/auth_settings/audit_log.h"
#include "core/api_runtime/auth_settings/feature_routes.h"
#include "core/api_runtime/auth_settings/login_routes.h"
#include "core/api_runtime/auth_settings/manager_approvals.h"
#include "core/api_runtime/auth_settings/permission_routes.h"
#include "core/api_runtime/auth_settings/settings_routes.h"
#include "core/api_runtime/auth_settings/system_routes.h"
#include "core/api_runtime/auth_settings/user_routes.h"
#include "core/api_runtime/core_answers.h"

namespace pos {
namespace {

using enum RouteGuard;

// Adapter for the table below: get_auth_health takes no arguments, while a row's handler receives
// the state, the request and the route arguments, so the three are accepted here and dropped.
ApiResponse auth_health_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return get_auth_health();
}

// A row holds method, path pattern, handler and, where a fourth value stands, the guard; a row
// without one takes the default that RouteRow gives that member. The `using enum` above lets
// manager and owner stand bare. The fixed path /api/users/me is listed ahead of /api/users/{id},
// whose pattern would also fit it with "me" as the id, so keep that order when adding rows. Both
// "me" paths share get_current_user, so a change to that handler shows under both.
constexpr RouteRow kRoutes[] = {
    // Authentication and users
    {"GET", "/api/auth/health", auth_health_route},
    {"POST", "/api/auth/login", login},
    {"POST", "/api/auth/logout", logout},
    {"POST", "/api/auth/manager-approvals", record_manager_approval},
    {"GET", "/api/auth/me", get_current_user},
    {"GET", "/api/auth/permission-configuration", get_permission_configuration, manager},
    {"PUT", "/api/auth/permission-configuration/roles/{role}", update_role_permissions,
     manager},
    {"GET", "/api/auth/permissions", get_effective_permissions},
    {"POST", "/api/auth/refresh", refresh_session},
    {"GET", "/api/users", list_users, manager},
    {"POST", "/api/users", create_user, manager},
    {"GET", "/api/users/me", get_current_user},
    {"POST", "/api/users/me/password", not_ported},  // own password change
    {"GET", "/api/users/{id}", get_user, manager},
    {"PUT", "/api/users/{id}", update_user, manager},
    {"POST", "/api/users/{id}/password/reset", reset_user_password, manager},
    {"PUT", "/api/users/{id}/permission-overrides/{permission}", set_permission_override,
     manager},
    {"DELETE", "/api/users/{id}/permission-overrides/{permission}", delete_permission_override,
     manager},
    // Settings, audit, images and system
    {"GET", "/api/audit", list_audit_logs},
    {"GET", "/api/hardware/config", hardware_route_reply},
    {"GET", "/api/images/proxy", proxy_image},
    {"GET", "/api/settings", get_settings},
    {"PUT", "/api/settings", update_settings, RouteGuard::manager},
    {"GET", "/api/settings/features", get_feature_settings},
    {"GET", "/api/settings/locations", list_settings_locations},
    {"PUT", "/api/settings/modules", update_enabled_modules, owner},
    {"POST", "/api/system/factory-reset", factory_reset, owner},
};

}  // namespace

// The span points into the constexpr table, which lives as long as the process, so a caller may
// keep it and owns nothing. Its length comes from the array: a new row needs no count changed.
std::span<const RouteRow> auth_settings_routes() { return kRoutes; }

}  // namespace pos
