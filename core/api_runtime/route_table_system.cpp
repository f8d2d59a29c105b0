// The routes of health and meta, access, settings, hardware, onboarding and sync.
#include "core/api_runtime/auth_settings/audit_log.h"
#include "core/api_runtime/auth_settings/desktop_modules.h"
#include "core/api_runtime/auth_settings/login_routes.h"
#include "core/api_runtime/auth_settings/manager_approvals.h"
#include "core/api_runtime/auth_settings/permission_routes.h"
#include "core/api_runtime/auth_settings/settings_routes.h"
#include "core/api_runtime/auth_settings/system_routes.h"
#include "core/api_runtime/auth_settings/user_routes.h"
#include "core/api_runtime/core_answers.h"
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/onboarding/draft_routes.h"
#include "core/onboarding/status_routes.h"
#include "core/onboarding/tenant_creation.h"
#include "core/onboarding/tenant_listing.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

using enum RouteGuard;

// The handler column holds a plain function pointer that takes the state, the request and the
// route arguments. get_api_meta takes only the state, so this adapter gives it the right shape and
// drops the other two. Handlers that already have the three-argument shape, such as health_route,
// go into the table directly.
ApiResponse api_meta_route(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return get_api_meta(state);
}

// The same kind of adapter for a function that takes no arguments: get_auth_health is handed
// neither the state nor the request, so nothing the caller sends is passed on to it.
ApiResponse auth_health_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return get_auth_health();
}

// Exact paths are tried before patterns, so GET /api/users/me reaches get_current_user without the
// manager guard, and "me" is not taken as the {id} of /api/users/{id}. Handlers read parameters by
// the template's name: renaming {storeId} still compiles, but param("storeId") then returns an
// empty text. Columns are filled by position, so the conflict row spells out none and two nulls to
// reach its flags. It needs its flag because an id may hold "/": with the id "a/7" the path has
// six segments where the template has five.
constexpr RouteSpec kRoutes[] = {
    // Health and meta
    {"GET", "/api/health", health_route},
    {"GET", "/api/health/detail", health_detail_route},
    {"GET", "/api/health/meta", health_meta_route},
    {"GET", "/api/meta", api_meta_route},
    {"GET", "/health", health_route},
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
    // Settings, audit, hardware, images and system
    {"GET", "/api/audit", list_audit_logs},
    {"POST", "/api/hardware/barcode/lookup", barcode_lookup_route},
    {"GET", "/api/hardware/config", hardware_route_reply},
    {"POST", "/api/hardware/drawer/open", drawer_open_route},
    {"POST", "/api/hardware/printer/detect", printer_detect_route},
    {"POST", "/api/hardware/printer/test", printer_test_route},
    {"GET", "/api/images/proxy", proxy_image},
    {"GET", "/api/settings", get_settings},
    {"PUT", "/api/settings", update_settings, manager},
    {"GET", "/api/settings/features", get_feature_settings},
    {"GET", "/api/settings/locations", list_settings_locations},
    {"PUT", "/api/settings/modules", update_enabled_modules, owner},
    {"POST", "/api/system/factory-reset", factory_reset, owner},
    // Terminals and onboarding
    {"POST", "/api/onboarding/bind-existing", not_ported},  // handle_onboarding_bind_existing
    {"PATCH", "/api/onboarding/connection-config",
     handle_onboarding_save_connection_config},
    {"POST", "/api/onboarding/discover", setup_code_required_route},
    {"GET", "/api/onboarding/draft", handle_onboarding_get_draft},
    {"DELETE", "/api/onboarding/draft/registers/{id}",
     handle_onboarding_remove_draft_terminal},
    {"POST", "/api/onboarding/draft/stores", handle_onboarding_add_draft_store},
    {"DELETE", "/api/onboarding/draft/stores/{storeId}",
     handle_onboarding_remove_draft_store},
    {"POST", "/api/onboarding/draft/stores/{storeId}/registers",
     handle_onboarding_add_draft_terminal},
    {"POST", "/api/onboarding/draft/stores/{storeId}/staff",
     handle_onboarding_add_draft_staff},
    {"DELETE", "/api/onboarding/draft/stores/{storeId}/staff/{staffId}",
     handle_onboarding_remove_draft_staff},
    {"POST", "/api/onboarding/draft/stores/{storeId}/terminals",
     handle_onboarding_add_draft_terminal},
    {"DELETE", "/api/onboarding/draft/terminals/{id}",
     handle_onboarding_remove_draft_terminal},
    {"POST", "/api/onboarding/draft/this-register",
     handle_onboarding_choose_this_register},
    {"POST", "/api/onboarding/draft/this-terminal",
     handle_onboarding_choose_this_terminal},
    {"POST", "/api/onboarding/enroll", not_ported},  // enroll_device_with_setup_code
    {"POST", "/api/onboarding/list-tenants", setup_code_required_route},
    {"POST", "/api/onboarding/local-draft", handle_onboarding_save_local_draft},
    {"POST", "/api/onboarding/publish", handle_onboarding_publish},
    {"POST", "/api/onboarding/register", handle_onboarding_register_tenant},
    {"POST", "/api/onboarding/reset", handle_onboarding_reset},
    {"GET", "/api/onboarding/status", handle_onboarding_get_status},
    {"POST", "/api/onboarding/sync-governance-staff", governance_staff_sync_route},
    {"GET", "/api/onboarding/tenants", handle_onboarding_list_tenants},
    {"GET", "/api/onboarding/tenants/{tenantId}", handle_onboarding_get_tenant},
    {"GET", "/api/terminals/context", get_terminal_context},
    {"POST", "/api/terminals/register", handle_terminal_register},
    // Sync
    {"GET", "/api/sync/conflicts", not_ported},  // list_sync_conflicts
    {"POST", "/api/sync/conflicts/{id}/{action}", not_ported, none, nullptr, nullptr,
     kSyncConflictMatcher},  // resolve_sync_conflict
    {"GET", "/api/sync/credential", not_ported},  // get_sync_credential
    {"POST", "/api/sync/force", not_ported},  // force_sync
    {"GET", "/api/sync/health", not_ported},  // get_sync_health
    {"GET", "/api/sync/status", not_ported},  // get_sync_status
};

}  // namespace

// The span views the constant array, whose storage lasts as long as the program, so the caller may
// keep it without copying the rows. Its length comes from the array, so a new row needs no count
// changed here. The new row's path must still lie under a registered prefix, because the prefix
// gate refuses other paths before any row is matched.
std::span<const RouteSpec> system_access_routes() { return kRoutes; }

}  // namespace pos
