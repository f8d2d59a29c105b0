#pragma once
// The role checks the dispatcher runs before a guarded route's handler.

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Each fails with the refusal's status, code and message; the dispatcher answers it.

// Allowed for an owner or a manager; 401 "invalid_session" without a current user, 403
// "manager_required" for a lower role.
Status require_manager(const ApiState& state);
// Allowed for an owner; 401 "invalid_session" without a current user, 403 "owner_required".
Status require_owner(const ApiState& state);

}  // namespace pos
