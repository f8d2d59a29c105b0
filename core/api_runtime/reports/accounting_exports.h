#pragma once
// The filtered sales handed to an accounting package: a general-ledger CSV with one line per order
// and an IIF file of one sales transaction per order. Both read the report filter's orders, so the
// same filters give the same orders in the same order as the sales export.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// One general-ledger line: OrderId, Date, ReceiptNumber, Total, Tax, Discount.
Json build_ledger_export_row(const Json& order);
// One order's IIF transaction: its TRNS line and ENDTRNS, each ending with a line feed.
std::string build_iif_transaction(const Json& order);

// GET /api/reports/export/general-ledger.csv
ApiResponse export_general_ledger_csv(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);
// GET /api/reports/export/quickbooks.iif
ApiResponse export_quickbooks_iif(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

}  // namespace pos
