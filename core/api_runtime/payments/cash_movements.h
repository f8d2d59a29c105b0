#pragma once
// Cash put into or taken out of a register's drawer outside a sale: a float top-up, a payout, a
// safe drop. Type 1 counts as cash in, every other type as cash out.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/registersessions/{id}/cash-movements {type?, amount?, reason?}: 200 with the
// session's summary, the new movement among its `movements`, written by the signed-in user (a
// body's `createdBy` is ignored). `type` must be a JSON integer
// or a whole JSON float, else 1 (a numeric text too); `amount` is a number or numeric text, 0
// when absent, 400 "invalid_amount" when not finite or too large; a blank reason is "Cash
// movement". 404 empty for an unknown session; 409 "register_session_not_open" for a closed one,
// whose count stays as it was.
ApiResponse record_cash_movement(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

}  // namespace pos
