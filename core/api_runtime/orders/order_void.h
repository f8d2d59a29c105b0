#pragma once
// Voiding a sale: POST /api/orders/{id}/void marks the order voided with a reason and its tenders
// reversed and, when it had been paid, puts its lines back into stock, once however many voids
// arrive.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/orders/{id}/void?reason= {voidReason?, reason?}: 204 with an empty body; a body that
// is not JSON counts as {}. 404 with an empty body for an id that names no order; 409
// "order_has_returns" once the sale has returns; 500 "order_void_failed" (or the store's 400/409
// for a refused write) when the store refuses: nothing changes then.
ApiResponse void_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// The query's `reason`, else the body's `voidReason`, else its `reason` (texts trimmed, blank ones
// skipped), else "Manual void".
std::string choose_void_reason(const ApiRequest& request, const Json& body);

}  // namespace pos
