#pragma once
// The restaurant's modifier routes beside the generic group records: adding a modifier to a
// group, attaching a group to a product and the soft delete of a group.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/modifiers/groups/{id}/modifiers: a new modifier of the group, always under a new id;
// 200 with the body as sent plus `id`, `tenantId`, the times and `modifierGroupId`. 404 with an
// empty body for an unknown group.
ApiResponse save_modifier(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// POST /api/modifiers/groups/{id}/attach/{productId}: one more link row (the same pair may be
// linked twice); 204.
ApiResponse attach_modifier_group(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// DELETE /api/modifiers/groups/{id}: the tenant's group and then its modifiers made inactive,
// their attachments kept; 204, also when nothing matched.
ApiResponse delete_modifier_group(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

}  // namespace pos
