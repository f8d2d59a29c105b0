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

// The payment rows made inside the window, grouped by order as the payment method report reads
// them: {id, taxAmount, payments: [{method, amount}...]}, rows of an order in the order they were
// written. `taxAmount` is the order's tax when its first tender is among the rows, else 0, so a
// sale's tax counts once, in the window that took the sale.
std::vector<Json> load_payments_in_window(const ApiState& state, const ApiRequest& request,
                                          std::string_view report);

}  // namespace pos
