#pragma once
// Ringing up a sale: POST /api/orders turns the front end's cart into a stored order with its
// lines and tenders and answers with its view. A sale whose tenders cover what is due is stored
// paid and takes its stock; any other is stored open. A retried checkout (same idempotency key)
// answers the order stored the first time and never sells twice.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/order_totals.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/orders?registerId= {idempotencyKey?, items?, payments?, amountPaid?, customerId?,
// diningTableId?, seatLabel?, guestCount?, orderType?, and the amounts of order_amounts_at_tax}:
// 201 with the new order's view, or with the stored order's view for a key already used by this
// tenant (also when that order was stored while this request ran). The service and delivery
// charges are the till's for the order's type (settle_order_charges): 403 "permission_required"
// for a charge below the register's set one without the discount key. 400 "register_id_required",
// 400 "invalid_json", 409 "receipt_numbers_exhausted", 409 "register_session_required", 422
// "order_item_unknown_product", 409 "insufficient_stock" / 503 "stock_guard_unavailable" for a
// paid sale the branch refuses, and "order_insert_failed" when the store refuses the write (400 or
// 409 for the request's data, 500 for the till's own failure).
ApiResponse create_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// The stored order of the current tenant that was created with `key`, as loaded; none when there
// is none, the store has no key column or the lookup fails.
std::optional<Json> find_order_by_idempotency_key(const ApiState& state, const std::string& key);

// The new order as stored and answered, before the view is added.
struct NewOrder {
  std::string id;
  std::string tenant_id;
  std::string register_id;
  std::string receipt_number;
  std::string now;  // created and updated time
  std::optional<std::string> idempotency_key;
  std::optional<std::string> cashier_id;  // the signed-in user who rang it up
  bool paid = false;
};
// The order record: ids, times, the seller as `cashierId` and `createdBy`, status 0 or 1, `items`
// = `lines`, `payments` as the body sent them with the till's own status, refund flag and time
// (tenders_as_taken; [] without), the amounts (floats, null when not finite), the body's trimmed `customerId`,
// `diningTableId` and `seatLabel` (null when blank), `guestCount` and `orderType` (1 by default).
Json build_order_record(const NewOrder& order, const Json& body, const std::vector<Json>& lines,
                        const OrderAmounts& amounts);

}  // namespace pos
