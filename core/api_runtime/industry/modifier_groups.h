#pragma once
// Which modifier groups the order screen offers with a product, one product or a batch at a time,
// and the retirement of a single modifier from its group.
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// The active groups linked to the product, newest group first whatever the order of the links,
// each once and with its active modifiers. Never fails: a failed read gives fewer or no groups.
std::vector<Json> load_modifier_groups(const ApiState& state, const std::string& product_id);

// GET /api/modifiers/for-product/{productId} and /for-products/{productId}: 200 with the
// product's groups.
ApiResponse list_modifiers_for_products(const ApiState& state, const ApiRequest& request,
                                        const RouteArgs& args);
// POST /api/modifiers/for-products {"productIds": [...]}: 200 with an object from each text id,
// taken as sent (not trimmed), to its groups; {} without ids.
ApiResponse modifier_groups_for_products(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args);
// DELETE /api/modifiers/groups/{id}/modifiers/{modifierId}: the tenant's modifier of that group
// made inactive, its row kept (order lines point at it); 204, also when nothing matched.
ApiResponse delete_modifier(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);

}  // namespace pos
