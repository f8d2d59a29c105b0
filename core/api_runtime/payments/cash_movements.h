#pragma once
// Cash put into or taken out of a register's drawer outside a sale: a float top-up, a payout, a
// safe drop. Type 1 counts as cash in, every other type as cash out.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/registersessions/{id}/cash-movements {type?, amount?, reason?, createdBy?}: 200 with
// the session's summary, the new movement among its `movements`. `type` must be a JSON integer
// or a whole JSON float, else 1 (a numeric text too); `amount` is taken as sent; a blank reason
// is "Cash movement". 404 empty for an unknown session; closed sessions take movements too.
ApiResponse record_cash_movement(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

}  // namespace pos
