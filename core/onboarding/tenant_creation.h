#pragma once
// Creating the till's tenant locally, without any network: publish finishes the onboarding draft
// and leaves the owner to log in; register is the short form that creates a tenant with one
// administrator who is logged in at once. Also the draft edits both share with the local-draft
// route.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"
#include "core/base/result.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/tenant_bootstrap.h"

namespace pos {

// POST /api/onboarding/publish: 200 with the onboarding status, state "Bound".
ApiResponse handle_onboarding_publish(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);
// POST /api/onboarding/register: 201 with the tenant, the administrator and their tokens.
ApiResponse handle_onboarding_register_tenant(const ApiState& state, const ApiRequest& request,
                                              const RouteArgs& args);

// Copies the draft members a body gives (non-blank texts trimmed, integers, the boolean, the module
// list) onto the draft; nothing unless `body` is an object. `stores` is never read.
void merge_draft_fields(DraftData& draft, const Json& body);

// Makes sure the draft holds an owner with an initial password, adding one to this till's store
// from `ownerFullName`, `ownerEmail` and `ownerPassword` when it has none; the 400 answer when that
// cannot be done.
Status ensure_owner_user(DraftData& draft, const Json& body);

// The first staff member who may become the tenant's owner: role owner with a password.
const OnboardingStaff* find_draft_owner(const DraftData& draft);

// The first rows of the tenant from the document, the owner and the texts given.
TenantBootstrap build_tenant_bootstrap(const OnboardingStateFile& document, const LocalUser& owner,
                                       const std::string& business_name,
                                       const std::string& refresh_token);

// Creates the current tenant's row when it is missing and stores every flag of `flags` (an
// object; the member "industry" is skipped) as "true" or "false".
Status ensure_local_tenant(const ApiState& state, const Json& flags);

}  // namespace pos
