#pragma once
// The lists of the sales screens: a register's recent orders (optionally within a time window),
// its orders still open, and the returns recorded against one order. Store failures answer an
// empty list, never an error. While a register's session is open, a user who counts its drawer
// blind (register_blind_count.h) reads its orders with the tenders' `amount`, `amountPaid` and
// `changeAmount` null and without `printReceipt`.
#include <filesystem>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/orders/register/{registerId} and …/summary ?limit&startDate&endDate: the register's
// orders of the current tenant, newest first (the later-inserted first within one time), as
// order views. `limit`: digits with an optional "+" (else 50), 0 gives 1, at most 500.
ApiResponse list_orders(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// GET /api/orders/register/{registerId}/open and …/open/summary ?limit: the register's open
// (status 0) orders, newest first, as order views. `limit` as above, default 100, at most 200.
ApiResponse list_open_register_orders(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);

// GET /api/returns/orders/{orderId}: the `returns` rows of that order, as stored; [] on a till
// without returns.
ApiResponse list_order_returns(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args);

// The tenders of a shift add up, with the float, to the cash its drawer should hold: a blind
// counter's view of an order keeps each tender's method but not what it paid (`amount`,
// `amountPaid`, `changeAmount` null), and leaves out the receipt print job that prints them.
void leave_out_tender_amounts(Json& view);

// The statements that read the lines (with the catalog's name and SKU) and the payments of
// `order_count` orders, bound to their ids, each in the order stored.
std::string order_lines_statement(size_t order_count);
std::string order_payments_statement(size_t order_count);

// Sets `items` (with each line's current `catalogProductName` and `sku`, null once the product
// is gone) and `payments` (both in insertion order, [] when none) on every order whose `id` is a
// text; two queries for the whole list. The ids are bound one parameter each, so callers pass at
// most a page of orders.
void load_payments_for_orders(const std::filesystem::path& scope_dir, std::vector<Json>& orders);

}  // namespace pos
