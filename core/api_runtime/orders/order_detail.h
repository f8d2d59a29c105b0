#pragma once
// The one in-memory shape of a stored order (`OrderDetail`): its `orders` row under camelCase
// keys, with `items` (each line with the `itemCode` of its product) and `payments`. Everything
// that acts on an existing order starts from it: the order view, receipts, payment, void, update,
// returns and the fiscal submission.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// The order with its lines and tenders in insertion order, or none when the order cannot be read
// (no such id, or a failed query: callers cannot tell them apart). A line or tender query that
// fails leaves an empty array. Lines keep their stored members whether or not their product still
// exists; `itemCode` is the SKU of the line's product within the line's tenant, else null. A
// fresh copy: callers change it freely. Three separate reads, no transaction around them.
std::optional<Json> load_order_detail(const ApiState& state, const std::string& order_id);

// The order status (0 open, 1 paid, 2 voided) of a record: an integer `status` as it is; the text
// "Open" or "Pending" 0; "Void", "Voided" or "Cancelled" 2 (case-sensitive); anything else,
// a missing member and 2.0 included, 1.
int64_t order_status_code(const Json& order);

}  // namespace pos
