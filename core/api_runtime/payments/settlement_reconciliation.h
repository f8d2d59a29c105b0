#pragma once
// The last step of a settlement batch: once closed, its payments are recorded line by line (what
// each was expected to bring, what the provider settled) and the batch takes the lines' sums. Lines
// are only ever added: a second reconciliation adds its own and the batch takes its sums.
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/payments/settlements/{id}/reconcile: the checks, every line and the batch's new
// amounts in one transaction; a line the store refuses leaves the batch and its lines as they were.
ApiResponse reconcile_settlement_batch(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args);

}  // namespace pos
