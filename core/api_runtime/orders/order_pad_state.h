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

}  // namespace pos
