#pragma once
// The closing report of one register: its sales totals, what their returns paid back and its
// drawer's figures, beside the business date the caller names.
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/reports/z-report/{registerId} ?date and the filter's other parameters:
// {cashMovements (the register's drawer movements inside `from`..`to`, oldest first: amount,
// createdAt, id, reason, sessionId, type), date (trimmed, else null), drawer (the register's
// drawer figures of the window as its sessions read theirs, drawer_takings.h: cashRefunds,
// cashSales, nonCashRefunds, nonCashSales, totalRefunds, totalSales), refunds (the register's
// payment rows below zero made inside the window, a void's reversal aside: cashAmount,
// nonCashAmount, refundCount, totalAmount), registerId (the path's, untrimmed), sales (the
// summary of the register's matching orders)}. A
// `registerId` query parameter is replaced by the path's; a blank register id counts nothing.
ApiResponse get_z_report(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
