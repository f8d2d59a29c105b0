#pragma once
// The receipt of a stored order over the local API, and the two pieces every rendering of it
// shares: the loader from order id to receipt document, and the item code printed beside a line.
// Printing is the front end's business: it fetches the document and drives the printer itself.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// The order's receipt document, or none when the order cannot be read. Rebuilt on every call.
std::optional<Json> load_receipt_order(const ApiState& state, const std::string& order_id);

// Whether the signed-in user counts the order's register blind while its session is open.
Result<bool> receipt_hides_tenders(const ApiState& state, const std::string& order_id);

// GET /api/orders/{id}/receipt: 200 with the receipt document; 404 with an empty body.
ApiResponse get_order_receipt(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);

// POST /api/orders/{id}/receipt/print: 200 {accepted: true, message, orderId: the decoded path id}
// once the receipt builds; 404 with an empty body. Nothing is printed.
ApiResponse request_receipt_print(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

// The first of `itemCode`, `sku`, `code`, `item_code` that holds a text decides: that text trimmed,
// or none when it is blank (later members are then not consulted). Members of other types are
// skipped; a line that is not an object has none.
std::optional<std::string> read_line_item_code(const Json& line);

}  // namespace pos
