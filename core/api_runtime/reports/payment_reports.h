#pragma once
// The payment exception lists of the settlement screen: captured payments in no settlement batch
// (each at its amount less its refunds waiting with it, and refunds that wait alone), failed
// payments, reversed or refunded ones, and the payments of batches that did not balance.
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/payments/reports/{type} ?limit: the current tenant's payments of one list, newest
// first, at most `limit` (100 by default, as the store reads it: a negative limit lists all), each
// with its order's receipt number and its batch's business date and variance. `type` is matched
// as sent: "unsettled", "failed", "reversed-refunded" or "settlement-variance", else 400
// "unsupported_payment_report".
ApiResponse get_payment_report(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args);

}  // namespace pos
