#pragma once
// Settling an open sale: POST /api/orders/{id}/payments records tenders against a stored order.
// The payment that reaches what is due marks the order paid and completes the sale (stock, price
// memory, after-sale work) exactly once, also when two payments of the order arrive together; a
// retried payment with its idempotency key records nothing twice.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/orders/{id}/payments {payments: [tender...], idempotencyKey?}: 200 with the order's
// view (amount paid and status as written; `payments` as they were before this request), also for
// a replay of a keyed request. 400 "invalid_json", 400 "payments_required", 404 with an empty
// body, 409 "order_already_paid" / "order_voided", the stock guard's refusal for a completing
// payment, and "payment_record_failed" when the store refuses the write. Every refusal writes
// nothing.
ApiResponse pay_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
