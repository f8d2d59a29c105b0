#pragma once
// The manager's one screen over the business: scorecards, the counters behind them, sales per
// cashier and per channel, headline metrics, the exceptions list and links to the detailed
// reports. Every block is its own read; a read that fails empties only its block.
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/dashboard_exceptions.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// Appends the report filter's predicates over orders aliased "o." to a statement whose tenant is
// already ?1; placeholders are numbered by presence after the parameters already in `params`.
void build_dashboard_filter_sql(const ApiRequest& request, std::string& sql,
                                std::vector<std::string>& params);

// The statements of the dashboard's counters and breakdowns for `tenant`, as they are run.
// Settlement batches hold `opened_at` in Unix milliseconds, so an ISO `from` or `to` is bound as
// its milliseconds there; any other text as sent.
ReportStatement settlement_counters_statement(const ApiRequest& request, const std::string& tenant);
ReportStatement stock_counters_statement(const ApiRequest& request, const std::string& tenant);
ReportStatement staff_rows_statement(const ApiRequest& request, const std::string& tenant);
ReportStatement channel_rows_statement(const ApiRequest& request, const std::string& tenant);

// The ten-member dashboard for the request's parameters; every block that cannot be read is empty.
Json build_executive_dashboard(const ApiState& state, const ApiRequest& request);

// GET /api/reports/executive-dashboard: always 200 with the ten-member dashboard once the user
// holds reports.sensitive.view (the route's manager guard has run before).
ApiResponse get_executive_dashboard(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

}  // namespace pos
