#pragma once
// Changing an open order: PUT /api/orders/{id} changes a running tab's lines, money, customer and
// table details before it is paid, keeping each line it sends unchanged as it was stored. An
// update that brings the total to what was already paid closes the tab as a sale, as a completing
// payment would; one that would take it below what was paid is refused.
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
// orderType?}: 200 with the updated order's view; when it sends `items`, the view's kitchen
// ticket lists only the dishes the update added (and the quantities it added). The charges are
// the till's for the order's type after the update (settle_order_charges): a user without the
// discount key keeps the tab's charge, and an order no longer a dine-in or a delivery sheds that
// charge. 400 "invalid_json"; 404 with an empty body; 409 "order_already_paid" /
// "order_voided"; 409 "order_below_paid" when the order would come to less than its tenders hold;
// 422 "order_item_unknown_product"; the stock guard's
// answer when the update completes the sale; "order_update_failed" when the store refuses the
// write (nothing of the update is then stored). Without `items` the stored lines stay untouched.
ApiResponse update_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// The statement that writes the order row of `record` (camelCase members as loaded, changed in
// memory): the ten base columns, then those of dining_table_id, seat_label, guest_count,
// order_type, service_charge_amount and delivery_charge_amount that `columns` holds, then the id.
StatementEntry build_order_row_update(const Json& record, const std::set<std::string>& columns);

}  // namespace pos
