#pragma once
// What the front end prints from an order view without asking the API again: the customer's
// receipt (`printReceipt`) and a short ticket for the kitchen printer (`kitchenTicket`), and the
// two mappers from an order's lines to receipt lines and kitchen ticket items.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// One receipt line per element of `lines` (an array; anything else gives []): itemCode,
// lineTotal = total, name, price = unitPrice, productId, productName, qty = quantity, taxRate.
// The quantity defaults to 1, the price to 0, the total to quantity × price; the name is
// `productName` unless that reads "item" in any case, else `name`, else "Item". Unrounded floats,
// null when not finite.
Json collect_receipt_lines(const Json& lines);

// One kitchen ticket item per element of `lines`: itemCode, modifiers (the `name` texts of the
// named objects of the line's `modifiers`), productName (`productName`, else `name`, else "Item",
// taken as written) and quantity (`quantity`, else `qty`, else 0).
Json collect_kitchen_ticket_items(const Json& lines);

// The order's `orderType` (number or numeric text, else 1) rounded half away from zero: 2
// "Dine-in", 3 "Delivery", anything else "Takeaway".
std::string order_type_label(const Json& order);

// Sets the order's `printReceipt` to its receipt document and `kitchenTicket` to its kitchen
// ticket, replacing members of those names; the receipt is built from the order as it stands
// before either is set. A value that is not an object is left as it is.
void build_order_print_jobs(const ApiState& state, Json& order);
// The same, with the fiscal invoice row the caller has read for the receipt's order id.
void build_order_print_jobs(const ApiState& state, Json& order, const std::optional<Json>& fiscal_record);

}  // namespace pos
