#pragma once
// The role checks the dispatcher runs before a guarded route's handler.
#include <optional>

#include "core/api_runtime/api_types.h"

namespace pos {

// Empty when the call is allowed; otherwise the refusal, which is the route's answer.
using GuardResult = std::optional<ApiResponse>;

// Allowed for an owner or a manager; 401 "invalid_session" without a current user, 403
// "manager_required" for a lower role.
GuardResult require_manager(const ApiState& state);
// Allowed for an owner; 401 "invalid_session" without a current user, 403 "owner_required".
GuardResult require_owner(const ApiState& state);

}  // namespace pos
