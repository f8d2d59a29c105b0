#pragma once
// The closing report of one register: its sales totals and what their returns paid back, beside
// the business date the caller names.
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/reports/z-report/{registerId} ?date and the filter's other parameters:
// {cashMovements: [], date (trimmed, else null), refunds (refund_totals of the same orders),
// registerId (the path's, untrimmed), sales (the summary of the register's matching orders)}. A `registerId` query parameter is replaced by the
// path's; a register id that is blank counts no orders.
ApiResponse get_z_report(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
