// The routes of onboarding, the tenant listing and the terminal context.
#include "core/onboarding/onboarding_routes.h"

#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/onboarding/bind_existing.h"
#include "core/onboarding/draft_routes.h"
#include "core/onboarding/status_routes.h"
#include "core/onboarding/tenant_creation.h"
#include "core/onboarding/tenant_listing.h"
#include "core/onboarding/terminal_context.h"
#include "core/sync/device_enrolment.h"

namespace pos {
namespace {

using enum RouteGuard;

// Rows stand in path order. The fourth value is the guard, and a row without one takes RouteRow's
// default; the GET rows here all leave it out. Under the draft, "registers" and "terminals" are
// two spellings of one thing: adding through either path runs
// handle_onboarding_add_draft_terminal, removing runs handle_onboarding_remove_draft_terminal. The
// guard belongs to the row and not to the handler, so both spellings must carry
// owner_after_onboarding, or the same change could be made through the unguarded path.
// "this-register" and "this-terminal" have a handler each, so a change to one does not reach the
// other.
constexpr RouteRow kRoutes[] = {
    // Terminals and onboarding
    {"POST", "/api/onboarding/bind-existing", handle_onboarding_bind_existing, owner_after_onboarding},
    {"PATCH", "/api/onboarding/connection-config",
     handle_onboarding_save_connection_config, owner_after_onboarding},
    {"POST", "/api/onboarding/discover", setup_code_required_route},
    {"GET", "/api/onboarding/draft", handle_onboarding_get_draft},
    {"DELETE", "/api/onboarding/draft/registers/{id}",
     handle_onboarding_remove_draft_terminal, owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores", handle_onboarding_add_draft_store,
     owner_after_onboarding},
    {"DELETE", "/api/onboarding/draft/stores/{storeId}",
     handle_onboarding_remove_draft_store, owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores/{storeId}/registers",
     handle_onboarding_add_draft_terminal, owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores/{storeId}/staff",
     handle_onboarding_add_draft_staff, owner_after_onboarding},
    {"DELETE", "/api/onboarding/draft/stores/{storeId}/staff/{staffId}",
     handle_onboarding_remove_draft_staff, owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores/{storeId}/terminals",
     handle_onboarding_add_draft_terminal, owner_after_onboarding},
    {"DELETE", "/api/onboarding/draft/terminals/{id}",
     handle_onboarding_remove_draft_terminal, owner_after_onboarding},
    {"POST", "/api/onboarding/draft/this-register",
     handle_onboarding_choose_this_register, owner_after_onboarding},
    {"POST", "/api/onboarding/draft/this-terminal",
     handle_onboarding_choose_this_terminal, owner_after_onboarding},
    {"POST", "/api/onboarding/enroll", enroll_device_with_setup_code, owner_after_onboarding},
    {"POST", "/api/onboarding/list-tenants", setup_code_required_route},
    {"POST", "/api/onboarding/local-draft", handle_onboarding_save_local_draft,
     owner_after_onboarding},
    {"POST", "/api/onboarding/publish", handle_onboarding_publish, owner_after_onboarding},
    {"POST", "/api/onboarding/register", handle_onboarding_register_tenant, owner_after_onboarding},
    {"POST", "/api/onboarding/reset", handle_onboarding_reset, owner_after_onboarding},
    {"GET", "/api/onboarding/status", handle_onboarding_get_status},
    {"POST", "/api/onboarding/sync-governance-staff", governance_staff_sync_route},
    {"GET", "/api/onboarding/tenants", handle_onboarding_list_tenants},
    {"GET", "/api/onboarding/tenants/{tenantId}", handle_onboarding_get_tenant},
    {"GET", "/api/terminals/context", get_terminal_context},
    {"POST", "/api/terminals/register", handle_terminal_register},
};

}  // namespace

// The span points at the constant table itself, which lives as long as the program, so a caller
// may keep it and nothing is copied. Its length comes from the array, so a row added above is
// served without a count to update here.
std::span<const RouteRow> onboarding_routes() { return kRoutes; }

}  // namespace pos
