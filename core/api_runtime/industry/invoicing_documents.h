#pragma once
// Invoicing documents (quotes, estimates, pro-forma invoices, credit and debit notes and the
// other commercial documents): the writer of a document with its lines, its status writes and
// its conversion into an invoice.
#include <sqlite3.h>

#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The engine's writer for `invoicingDocuments`: the document's row (under its string `id`, else a
// new id) with all its columns and the current tenant, then its lines (`lines`, or `items` when
// the record has no key `lines`) in place of the stored ones, in one transaction. A document
// written without a `portalToken` gets an unguessable one. Fails, writing nothing, with the
// store's text, the tenant read's failure, or 400 "invalid_amount" for an amount or a line
// quantity that is not a finite, sane number.
Status upsert_invoicing_document(const ApiState& state, const Json& record);
// The same write on a connection the caller holds inside its own transaction; `now` is the time
// the write began, which fills every missing time.
Status write_invoicing_document(sqlite3* db, const std::string& tenant_id, const std::string& now,
                                const Json& record);

// A new portal token: 16 random bytes in the 8-4-4-4-12 lower-case hex layout of a version 4 id.
std::string new_portal_token();

// POST /api/invoicing/documents/{id}/status: the body's `status` (trimmed, not blank), else
// "sent", written as the generic status write does. 400 "invalid_json", 404 with an empty body.
ApiResponse set_invoicing_document_status(const ApiState& state, const std::string& id,
                                          const ApiRequest& request);

// POST /api/invoicing/documents/{id}/convert-to-invoice: a new invoice carrying the document's
// customer, currency and lines (under new ids), due now, and the document marked "converted"
// with the invoice's id, both in one transaction; 200 with the invoice record. 404
// "document_not_found"; "industry_record_write_failed" when either write is refused.
ApiResponse convert_invoicing_document(const ApiState& state, const std::string& id);

// Route adapters (the document id is the parameter "id").
ApiResponse invoicing_document_status_route(const ApiState& state, const ApiRequest& request,
                                            const RouteArgs& args);
ApiResponse convert_invoicing_document_route(const ApiState& state, const ApiRequest& request,
                                             const RouteArgs& args);

}  // namespace pos
