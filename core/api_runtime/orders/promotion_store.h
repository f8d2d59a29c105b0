#pragma once
// The back office's promotions: created one at a time and listed, never changed or deleted here.
// Rows of every tenant are listed; only the retail layout has the promotions table.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/promotions?includeInactive=: 200 with the active rows, newest first, or every row when
// `includeInactive` is "true" in any letter case; rows as the store gives them (`ruleConfig` the
// stored text). A failed read (no promotions table) answers [].
ApiResponse list_promotions(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);

// POST /api/promotions {name?, couponCode?, type?, value? | discountAmount? | amount?,
// minimumSubtotal?, productId?, ruleConfig?, startsAt?, endsAt?, isActive?}: stores one row and
// answers 200 with the body echoed (an empty object for a body that is not one) with `id`,
// `tenantId`, `isActive` and `value` set as stored. 400 "invalid_json"; 400 "invalid_amount" for
// an amount that is not finite or too large; a refused insert answers "promotion_create_failed"
// with the store's text (400 for the request's data or a till without the table, 500 for the
// till's own failures), and nothing is stored.
ApiResponse create_promotion(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);

}  // namespace pos
