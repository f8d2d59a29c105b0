#pragma once
// Invoices: the invoice writer of the record engine (the invoice row and its items, all or
// nothing), the create route and the payments received against an invoice.
#include <sqlite3.h>

#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The engine's writer for `invoices`: the record's row (under its string `id`, else a new id) with
// all its columns and the current tenant, then its `items` in place of the stored ones, in one
// transaction. A rewrite keeps the invoice's payments. Fails, writing nothing, with the store's
// text, the tenant read's failure, or 400 "invalid_amount" for a money member or an item amount
// that is not a finite, sane number.
Status upsert_invoice(const ApiState& state, const Json& record);
// The same write on a connection the caller holds inside its own transaction; `now` is the time
// the write began, which fills every missing time.
Status write_invoice(sqlite3* db, const std::string& tenant_id, const std::string& now,
                     const Json& record);

// POST /api/invoices: the generic create of the collection; 200 (not 201) with the record as
// written. A new invoice is a draft (`status` 1) whatever the body says, and the body's `sentAt`
// and `fullyPaidAt` are not taken. The create's refusals unchanged.
ApiResponse create_invoice(const ApiState& state, const ApiRequest& request);

// POST /api/invoices/{id}/payments: one payment row under a new id, then the invoice's paid amount
// summed again from all its payment rows, in one transaction; 200 with the payment record. 404
// with an empty body for an unknown invoice, 400 "invalid_json", 400 "invalid_amount" for an
// amount that is missing, not a finite, sane number or not above 0, 409 "invoice_voided" on a
// voided invoice, 409 "overpayment" for more than the total less what is paid,
// "invoice_payment_write_failed" for a refused row.
ApiResponse record_invoice_payment(const ApiState& state, const std::string& invoice_id,
                                   const ApiRequest& request);

// Route adapters (the invoice id is the parameter "id").
ApiResponse create_invoice_route(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
ApiResponse invoice_payment_route(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

}  // namespace pos
