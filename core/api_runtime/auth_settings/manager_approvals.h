#pragma once
// Manager approvals: the record that a logged-in user was allowed an action on the authority of
// another user who holds the permission for it.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/auth/manager-approvals {approvingUserId, approverPassword, permission, action,
// entityType?, entityId?, metadata?}: 201 {approvedAt, id}. The approver must be an active user
// of the session document whose password `approverPassword` is (checked as a sign-in checks it)
// and who holds the permission; else 403 "approval_not_allowed" and nothing is stored. Without
// the password, 400 "invalid_body" "approverPassword is required.". The requester is the
// signed-in user.
ApiResponse record_manager_approval(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

}  // namespace pos
