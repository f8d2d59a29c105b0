#pragma once
// The checkout's question while a cart is rung up: which one promotion applies, and how much it
// takes off. Promotions never stack; the route writes nothing.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/orders/promotion_rules.h"
#include "core/api_runtime/route_table.h"
#include "core/base/result.h"

namespace pos {

// POST /api/promotions/calculate {couponCode?, subtotalAmount?, items?, isMember?,
// customerSegment?}: 200 with a sorted object. Of the active rows of every tenant, in table order,
// those whose coupon, minimum and validity dates admit the cart are worth their clamped discount,
// and the largest strictly wins (the earlier row on a tie). With a coupon only rows of that
// coupon are weighed, without one only rows without. No promotion (also when the till has no
// promotions table) answers `discountAmount` 0 and a sentence; numbers that are not finite are
// null. 400 "invalid_json" for a body that is not JSON.
ApiResponse calculate_promotions(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

// The discount the calculation above answers for `cart` (0 without a promotion, also when the
// till has no promotions table). A sale takes off this much without asking for a key.
double promotion_discount_for(const ApiState& state, const PromotionCart& cart);

}  // namespace pos
