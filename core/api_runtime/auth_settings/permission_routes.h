#pragma once
// The permission routes: a user's effective keys, the configuration view, role templates and
// user overrides. The dispatcher lets only managers reach the configuration routes; granting a
// key the acting manager does not hold takes the owner.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/auth/permissions
ApiResponse get_effective_permissions(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);
// GET /api/auth/permission-configuration
ApiResponse get_permission_configuration(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args);
// PUT /api/auth/permission-configuration/roles/{role}: replaces the role's template rows, all or
// nothing.
ApiResponse update_role_permissions(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);
// PUT /api/users/{id}/permission-overrides/{permission}
ApiResponse set_permission_override(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);
// DELETE /api/users/{id}/permission-overrides/{permission}
ApiResponse delete_permission_override(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args);

}  // namespace pos
