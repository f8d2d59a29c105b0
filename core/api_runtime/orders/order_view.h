#pragma once
// The one JSON shape in which the local API hands an order to the front end: the stored order
// (or one built in memory) with its identifying and status fields settled, the dining table's
// name, the customer's name, the fiscal invoice and the two print payloads. It is the answer of
// GET /api/orders/{id}, the element of the order lists and the body that creation, update and
// payment return.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// A value that is not an object becomes {}. `id` is copied from a text `orderId` when it is not a
// text itself; an integer `status` that fits 64 signed bits stays, anything else becomes a code
// (text "Open"/"Pending" 0, "Void"/"Voided"/"Cancelled" 2, anything else 1); a missing `updatedAt`
// (a present null counts as present) is copied from a text `createdAt`.
Json normalize_order_fields(Json order);

// `name` trimmed when not blank; else the trimmed first and last names joined by one space (and
// trimmed again) when not blank; else a text `phoneNumber` trimmed; else "". Members that are not
// texts count as absent.
std::string customer_display_name(const Json& customer);

// The order normalised, then completed: `tableName` (the trimmed name of its dining table) and
// `customerName` unless the order already has those keys, `fbrInvoice` when the order has a
// fiscal invoice row, then `printReceipt` and `kitchenTicket`. A lookup that finds nothing or
// fails leaves its key out; never fails. Its `items` and `payments` are the order's own.
Json build_order_view(const ApiState& state, Json order);

// The same view of a sale this request has just stored, which wrote its fiscal invoice row or
// none in its own transaction: one that wrote none has none, so it is not looked for.
Json build_new_sale_view(const ApiState& state, Json order, bool wrote_fiscal_row);

// GET /api/orders/{id}: 200 with the stored order's view; 404 with an empty body.
ApiResponse get_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
