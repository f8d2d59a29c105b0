#pragma once
// The role checks the dispatcher runs before a guarded route's handler.

#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Each fails with the refusal's status, code and message; the dispatcher answers it.

// Allowed for an owner or a manager; 401 "invalid_session" without a current user, 403
// "manager_required" for a lower role.
Status require_manager(const ApiState& state);
// Allowed for an owner, a manager or a cashier; 401 "invalid_session" without a current user, 403
// "cashier_required" for staff and for a role outside 1..4.
Status require_cashier(const ApiState& state);
// Allowed for an owner; 401 "invalid_session" without a current user, 403 "owner_required".
Status require_owner(const ApiState& state);
// Allowed when the current user is active and `key` is among their effective permissions (role
// defaults, the tenant's role template, their own overrides); 401 "invalid_session" without a
// current user, 403 "permission_required" with the key's sentence (permission_need) otherwise, the
// key itself written to the log. A read
// that fails answers its failure: no right is granted or refused on a guess. Every route whose
// act a permission key names runs this one check.
Status require_permission(const ApiState& state, std::string_view key);

}  // namespace pos
