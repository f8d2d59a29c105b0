#pragma once
// The receivables reports over the invoices: the summary of all invoices and one customer's
// statement. Both only read, and a failed read answers as an empty store would.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/invoices/reports/summary: 200 with `invoiceCount`, `total` (the invoices'
// `totalAmount`), `paid` (their `amountPaid`) and `outstanding` (total less paid, never below 0),
// over every invoice whatever its status; a sum that is not finite is null.
ApiResponse list_invoices_summary(const ApiState& state);

// GET /api/invoicing/reports/customer-statement/{customerId}: 200 with `customerId` as sent,
// `invoices` (the customer's invoices, newest first, each with `items` and `payments`) and
// `payments` (always empty; the payments sit inside each invoice).
ApiResponse customer_invoice_statement(const ApiState& state, const std::string& customer_id);

ApiResponse invoices_summary_route(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
ApiResponse customer_statement_route(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);

}  // namespace pos
