#pragma once
// The small report routes built on the sales summary: the reports dashboard, profit and loss, top
// products and the locations the report filter offers. Each takes the filter's query parameters.
#include <cstdint>

#include "core/api_runtime/route_table.h"

namespace pos {

// How many rows top products answers: `top`, else `topProducts` when `top` is absent or blank,
// else 10; a present value that is not an unsigned count ("+" allowed) gives 10.
uint64_t top_products_count(const ApiRequest& request);

// GET /api/reports/dashboard: {byLocation, commissions, profitLoss, sales, salesBreakdown,
// sourceLinks, topProducts}.
ApiResponse get_reports_dashboard(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// GET /api/reports/profit-loss.
ApiResponse get_profit_loss_report(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// GET /api/reports/top-products ?top&topProducts: the first rows of the product rollup.
ApiResponse get_top_products(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);
// GET /api/reports/locations: the till's locations, as the terminal context lists them.
ApiResponse list_report_locations(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

}  // namespace pos
