#pragma once
// The fiscal family's route table: the health of the configured fiscal endpoint, one order's
// fiscal state and its manual retry, a pass over the pending queue, and a return's credit note.
// None asks for a role beyond the session every /api/fbr request needs.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> fbr_routes();

// GET /api/fbr/health?registerId=: 200 {"healthy": bool}; false without a probe when fiscal
// reporting is off for the register.
ApiResponse fbr_health_route(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// POST /api/fbr/orders/{orderId}/retry: makes sure the order has its fiscal row, makes one attempt
// and answers 200 (filed, now or before) or 422 with the order's fiscal view; 404 with no body for
// an unknown order.
ApiResponse retry_fbr_order_route(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/fbr/orders/{orderId}: 200 with the fiscal view; 404 with no body when there is no row.
ApiResponse get_fiscal_order_status(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// POST /api/fbr/returns/{returnId}/credit-note: records the credit note "CN-<id>" on the return
// once (nothing is sent to the authority) and answers the return as stored with `success`,
// `creditNoteNumber` and `errorMessage`; 404 "return_not_found"; a refused write answers
// "credit_note_record_failed".
ApiResponse record_credit_note_status(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
