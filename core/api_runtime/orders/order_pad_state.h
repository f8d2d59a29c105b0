#pragma once
// The order pad: the restaurant screen that keeps several orders open as tabs while they are
// taken. The page saves the whole pad as one opaque document per tenant, register and location
// (`order_pad_state`, one row per scope); nothing here reads inside it.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// PUT /api/orderpad/state {registerId, locationId, state?}: 200 {state: as sent (null when
// absent), updatedAt}. The document is stored as compact JSON text ("null" when absent); a later
// save of the scope replaces it and keeps the row's id and creation. 400 "register_id_required"
// or "location_id_required" for a missing or blank id (no fallback to the till's register); a
// refused write answers "order_pad_state_write_failed".
ApiResponse save_order_pad_state(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

// GET /api/orderpad/state ?registerId&locationId: 200 {state, updatedAt} of the current tenant's
// pad there; `state` null when nothing is saved or the saved text is not JSON, `updatedAt` the
// row's update time, else its creation time, when that is text. 400 "register_id_required" or
// "location_id_required" (asked in that order); a failed read answers 500
// "order_pad_state_read_failed" with the store's text.
ApiResponse get_order_pad_state(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);

}  // namespace pos
