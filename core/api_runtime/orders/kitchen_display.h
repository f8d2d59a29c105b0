#pragma once
// The kitchen display of a restaurant till: the tickets it polls (one per open order, its lines
// still new, cooking or ready) and the two routes that move a line, or a whole order, through the
// kitchen statuses 1 new, 2 cooking, 3 ready and 4 served. Only a restaurant till reaches these
// routes; the dispatcher turns every other industry away before a handler runs.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// GET /api/kitchen/tickets ?station: 200 with the tickets, oldest order first, each with its lines
// by course, seat and entry. A numeric `station` keeps the lines of that station (0 also keeps
// lines without one); any other value keeps every line. A failed read answers [].
ApiResponse list_kitchen_tickets(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

// POST /api/kitchen/orders/{id}/bump {status}: every line of the order takes the status; 200
// {affected: the order's line count}. A failed write answers "kitchen_status_update_failed".
ApiResponse bump_kitchen_order(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args);

// POST /api/kitchen/items/{id}/status {status}: 200 {affected: 1}, or 404 with an empty body when
// no line has the id. A failed write answers "kitchen_status_update_failed".
ApiResponse set_kitchen_item_status(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

// The body's `status`: a finite number as it is, a numeric text, or a status word in any letter
// case with white space around it ("pending", "fired", "preparing" ... ); `fallback` for anything
// else, a body that is not an object included. A number outside 1 to 4 is kept.
double kitchen_status_from_body(const Json& body, double fallback);

}  // namespace pos
