#pragma once
// Goods brought back from a paid sale: POST /api/returns/orders/{orderId} records a return with
// its lines, each unit at its share of what the sale took (order_refunds.h) and every amount to
// the cent, puts the returned quantities back into stock and pays the refund back: a payment row
// of negative amount on the order, and as store credit also the customer's balance. The order
// stays paid.
#include <cstdint>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"
#include "core/base/result.h"

namespace pos {

// POST /api/returns/orders/{orderId} {reason?, issueStoreCredit?, refundMethod?, items?, amount?,
// refundAmount?}: 201 with the stored return document. 400 "invalid_json"; 400 "invalid_amount"
// for an amount or a line quantity that is not a number above 0; 409 "returns_not_supported" on
// a till whose industry keeps no returns; 404 with an empty body for an order id that names no
// order; 400 "invalid_refund_method" for a refund method that is not one of the till's payment
// methods; 409 "order_not_returnable" unless the order is paid; 409 "return_exceeds_sale" beyond
// the quantities sold or the amount paid, less earlier returns; 400 "customer_required" for store
// credit without the sale's customer; "return_create_failed" when the store refuses a row
// (nothing of the return is then stored, restocked or refunded).
ApiResponse create_return(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// Store credit (7) when `issueStoreCredit` is JSON true; else `refundMethod` as a whole number
// (a float without a fraction too); else cash (1). A `refundMethod` that is not one of the till's
// payment methods (1 to 7) fails with 400 "invalid_refund_method".
Result<int64_t> read_refund_method(const Json& body);

// The return document (status 2, lines and totals) as stored and answered, for `return_id` of
// `tenant_id` against `order` (load_order_detail), paid back in `refund_method`. Each element's
// units come off the sold line it names (`lineId` or `orderItemId`), else off its product's lines
// in order, after `earlier` (the order's returned rows: product_id, quantity, order_item_id) took
// theirs; each sold line a unit comes back from gives the document a line of its own, priced at
// that line's unit share and naming it as `orderItemId`. 409 "return_exceeds_sale" beyond what a
// line or a product has left. `last_unit` when the return brings back the order's last unit (it
// is then settled to what is left of the sale when it is stored).
struct ReturnDocument {
  Json document;
  bool last_unit = false;
};
Result<ReturnDocument> build_return_document(const Json& body, int64_t refund_method,
                                             const Json& order, const std::string& order_id,
                                             const std::string& return_id,
                                             const std::string& tenant_id, const std::string& now,
                                             const std::vector<Json>& earlier);

}  // namespace pos
