#pragma once
// What the till keeps about a customer besides the record: notes, a replaceable set of tags and
// one consent per channel and purpose; the profile that shows it all in one answer, and the list
// of every customer as a CSV document for a CRM. Reads see every row, whatever its tenant.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/customers/{id}/notes: 201 with the note record (the body's keys, a new id, the tenant,
// the times and the path's customer). Only a JSON true pins the stored note.
ApiResponse add_customer_note(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);
// POST /api/customers/{id}/tags: the customer's tags become the body's `tags` (its non-blank
// strings) or its lone `tag`, all together or not at all. 200 {customerId, tags: the records}.
ApiResponse update_customer_tags(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
// POST /api/customers/{id}/consents: the consent of its channel and purpose ("in-app" and
// "marketing" when blank), replacing the one stored for them. 200 with the consent record.
ApiResponse save_customer_consents(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// GET /api/customers/{id}/profile: the customer with its 10 newest orders, consents, tags, notes,
// history, store credit ledger and notifications, newest first; 404 with an empty body.
ApiResponse get_customer_profile(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
// GET /api/customers/export/crm.csv: up to 5000 customers, most recently changed first, as CSV.
// Managers only (the route's guard), and only with the data.export permission.
ApiResponse export_customers_crm_csv(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);

}  // namespace pos
