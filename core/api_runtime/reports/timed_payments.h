#pragma once
// The reports' reads of money by when it moved: a payment row and a refund count at their own
// time, not at their sale's, so a window that ends between a sale and its refund holds the sale
// and not the refund, as the drawer and the z-report count them. Every read keeps to the report
// filter's orders (paid, of the tenant, narrowed by its parameters): a voided sale, whose
// tenders and their reversals are all 'reversed', is in none of them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

// What the window's returns paid back: the refund rows (status 'refunded', below 0) of the
// filter's orders made inside it, and the tax in them.
struct RefundTotals {
  int64_t count = 0;  // refund rows
  double amount = 0;  // paid back, tax included, as a positive amount
  double tax = 0;     // the part of `amount` that was tax
};

// Zeros when nothing was paid back or the reads fail. A return of lines gives back the tax its
// lines carry; a return of an amount alone gives back the sale's tax in proportion to its total.
RefundTotals compute_refund_totals(const ApiState& state, const ApiRequest& request,
                                   std::string_view report);

// The goods the window's returns put back in stock, as {productId, quantity} per product id; a
// line returned without restocking (damaged, thrown away) is not among them.
std::vector<Json> returned_stock(const ApiState& state, const ApiRequest& request,
                                 std::string_view report);

// The window's refunds as credits beside the sales: one per return that paid money back, at the
// return's time, shaped as a report order whose amounts are below 0 ({id (the sale's),
// receiptNumber, returnNumber, createdAt, customerId, isRefund: true, subtotalAmount, taxAmount,
// discountAmount 0, totalAmount, items: the returned lines with quantity and lineTotal below 0}),
// oldest first, so a report that adds them to the sales subtracts what was paid back.
std::vector<Json> load_refunds_in_window(const ApiState& state, const ApiRequest& request,
                                         std::string_view report);

// The money moved inside the window on the drawer's basis, grouped by order as the payment method
// report reads it: {id, taxAmount, payments: [{method, amount, taxAmount, isVoid}...]}. A tender
// counts what it kept (no change), a layaway's deposit and a voided sale's tender at their own
// time, a refund or a void's reversal (`isVoid`) below 0 at its own; a sale's tax rides with its
// first tender, and a void's reversal takes back its share.
std::vector<Json> load_payments_in_window(const ApiState& state, const ApiRequest& request,
                                          std::string_view report);

}  // namespace pos
