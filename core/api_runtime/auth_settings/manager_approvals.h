#pragma once
// Manager approvals: the record that a logged-in user was allowed an action on the authority of
// another user who holds the permission for it.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/auth/manager-approvals: 201 {approvedAt, id}. The approver must be a user of the
// session document who holds the permission; else 403 "approval_not_allowed" and nothing is
// stored.
ApiResponse record_manager_approval(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

}  // namespace pos
