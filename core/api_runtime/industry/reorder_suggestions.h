#pragma once
// Reorder suggestions: the products of a location that count as low stock, each stored
// as an open suggestion with the quantity to order, and the dismissal of a suggestion.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/inventory/reorder-suggestions/generate: one new open suggestion per level of the
// body's `locationId` (else the default location) that counts as low stock (the catalog's one
// rule: at or below its reorder point, of a product the shop keeps stock of), ordering up to twice
// the point (at least 1); 201 with the stored suggestions. Every
// call adds suggestions, whatever is already open.
ApiResponse generate_reorder_suggestions(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs& args);
// POST /api/inventory/reorder-suggestions/{id}/dismiss: 204, also when no suggestion has the id.
ApiResponse dismiss_reorder_suggestion(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args);

}  // namespace pos
