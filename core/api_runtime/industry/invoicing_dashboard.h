#pragma once
// The summary strip of the invoicing screen: the documents counted and totalled by type and
// status, the receivable amounts overdue and not yet due, and the number of recurring templates.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/invoicing/dashboard/phase14: always 200. `ar` sums what is still owed on sent and
// partially paid invoices (status 2 and 3), overdue when the due date sorts before now, and
// counts every invoice; `recurringForecast` counts every template, active or not. A read that
// fails gives an empty block.
ApiResponse invoicing_dashboard(const ApiState& state);

ApiResponse invoicing_dashboard_route(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);

}  // namespace pos
