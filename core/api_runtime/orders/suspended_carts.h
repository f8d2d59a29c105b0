#pragma once
// Carts a till parks on its register and takes back later. A parked cart is one header row
// (`suspended_carts`, restaurant layout only) and one row per line (`suspended_cart_items`); the
// lines are kept as the page sent them, never checked against the catalog or priced. The cart
// view is the header row with `payload` {items: the line rows in the order they were parked}.
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// POST /api/suspendedcarts {registerId?, label?, note?, createdBy?, estimatedTotal?, payload?}: 201
// with the stored header and `payload` as sent. The lines are the elements of `payload.items`;
// each is stored under a new id. Without `registerId` the cart parks on the till's register (400
// "register_id_required" when it has none). `estimatedTotal` defaults to the sum of the lines'
// `lineTotal`. Header and lines are stored together or not at all ("suspended_cart_insert_failed").
ApiResponse suspend_cart(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// POST /api/suspendedcarts/{id}/recall: 200 with the cart view, and the cart is gone; 404 empty
// when no cart has the id. Read, view and removal share one transaction, so a cart is recalled
// once.
ApiResponse recall_suspended_cart(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

// DELETE /api/suspendedcarts/{id}: 204 whether or not the cart existed.
ApiResponse delete_suspended_cart(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

// GET /api/suspendedcarts ?registerId: 200 with the cart views of the register, the most recently
// parked first; [] when there are none or the read fails (a till without the cart table). 400
// "register_id_required" for a missing or blank `registerId`.
ApiResponse list_suspended_carts(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

// The cart view of a header row: the row with `payload` {items} set (any `payload` replaced).
Json build_suspended_cart_view(const std::filesystem::path& scope_dir, Json cart);
// The same on a connection already held (inside a store transaction).
Json build_suspended_cart_view(sqlite3* db, Json cart);

// The lines of a cart in the order they were parked; empty when the read fails.
std::vector<Json> load_suspended_cart_items(const std::filesystem::path& scope_dir,
                                            const std::string& cart_id);
std::vector<Json> load_suspended_cart_items(sqlite3* db, const std::string& cart_id);

}  // namespace pos
