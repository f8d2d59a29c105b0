#pragma once
// Recurring invoice templates: the engine's writer for `recurringInvoices` (the template row and
// its items, all or nothing) and the route that turns a template into a new invoice on demand.
// The schedule fields are stored as sent; nothing here acts on them.
#include <sqlite3.h>

#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The template's row (under its string `id`, else a new id) with all its columns and the current
// tenant, then its items (`lineItems` when the record has that key, else `items`) in place of the
// stored ones, in one transaction. `isActive` counts only as a JSON boolean. Fails, writing
// nothing, with the store's text, the tenant read's failure or 400 "invalid_amount" for an item
// amount that is not a finite, sane number.
Status upsert_recurring_invoice_template(const ApiState& state, const Json& record);
// The same write on a connection the caller holds inside its own transaction.
Status write_recurring_invoice_template(sqlite3* db, const std::string& tenant_id,
                                        const std::string& now, const Json& record);

// POST /api/invoices/recurring/{id}/generate-now: the template as a new invoice (a new number,
// its items under ids of their own) created by create_invoice, whose answer this is. 404 with an
// empty body for an unknown template. The template is not changed.
ApiResponse generate_recurring_invoice_now(const ApiState& state, const std::string& template_id);

ApiResponse generate_recurring_invoice_route(const ApiState& state, const ApiRequest& request,
                                             const RouteArgs& args);

}  // namespace pos
