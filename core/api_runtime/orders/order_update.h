#pragma once
// Changing an open order: PUT /api/orders/{id} rewrites a running tab's lines, money, customer and
// table details before it is paid. An update that brings the total within what was already paid
// closes the tab as a sale, as a completing payment would.
#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// PUT /api/orders/{id} {items?, subtotalAmount|subtotal?, taxAmount|tax|taxTotal?,
// totalAmount|total?, discountAmount|discount?, serviceChargeAmount|serviceCharge?,
// deliveryChargeAmount|deliveryCharge?, customerId?, diningTableId?, seatLabel?, guestCount?,
// orderType?}: 200 with the updated order's view. 400 "invalid_json"; 404 with an empty body;
// 409 "order_already_paid" / "order_voided"; 422 "order_item_unknown_product"; the stock guard's
// answer when the update completes the sale; "order_update_failed" when the store refuses the
// write (nothing of the update is then stored). Without `items` the stored lines stay untouched.
ApiResponse update_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// The statement that writes the order row of `record` (camelCase members as loaded, changed in
// memory): the ten base columns, then those of dining_table_id, seat_label, guest_count,
// order_type, service_charge_amount and delivery_charge_amount that `columns` holds, then the id.
StatementEntry build_order_row_update(const Json& record, const std::set<std::string>& columns);

// The ids the lines are stored under: a line keeps its `id` only when `stored_ids` (this order's
// line ids) holds it and no earlier line kept it; every other line gets a new id. The front end
// sends product ids as line ids, and another order's line id must not move that line.
void settle_line_ids(std::vector<Json>& lines, const std::vector<std::string>& stored_ids);

}  // namespace pos
