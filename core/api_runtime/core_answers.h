#pragma once
// The answers the API core gives itself, without a route family behind them.
#include "core/api_runtime/api_types.h"

namespace pos {

// GET /api/meta: the API's self-description for the state's store scope.
ApiResponse get_api_meta(const ApiState& state);
// GET /api/auth/health: {"status":"healthy","timestamp":...}; reads no document.
ApiResponse get_auth_health();
// POST /api/inventory/reorder-suggestions/purchase-order: an acknowledgement only; the body is not
// read and nothing is stored or queued.
ApiResponse queue_reorder_purchase_order();

}  // namespace pos
