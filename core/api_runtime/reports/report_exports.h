#pragma once
// The report CSV exports: the filtered sales, their tax and fiscal state, and eight whole-table
// dumps (purchasing, receivables, settlements and five inventory lists), each one CSV document
// written by the till's CSV writer. Every export only reads, within its one request.
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/report_names.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The one gate of every export route after its manager guard: the signed-in user's effective
// permissions must hold "data.export"; the error says which permission is missing.
Status require_export_permission(const ApiState& state);

// One export of the ten types, byte-exact and case-sensitive; any other type answers 400
// "unsupported_report_export" before anything is read.
ApiResponse export_report_csv(const ApiState& state, const ApiRequest& request, std::string_view type);

// The row of one filtered order for "sales-summary", with its fiscal record's number and status, the
// register's, cashier's and customer's names beside the ids (empty where none is known; a customer
// without a name shows its id, an order without a customer "Walk-in") and amounts to the cent.
Json build_sales_export_row(const ApiState& state, const Json& order, const ReportNames& names = {});

// GET /api/reports/export/{type}: a named row passes its type as the literal argument, the open
// row its segment with any ".csv" already cut.
ApiResponse export_report_csv_route(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

}  // namespace pos
