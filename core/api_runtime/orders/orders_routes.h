#pragma once
// The route table of the orders family: ringing up a sale, paying an open one, the order view,
// updating and voiding an order, returns against it, the order and return lists of the sales
// screens, the promotions and the checkout's promotion for a cart, the receipt of a stored order in
// its four renderings with the print acknowledgement, parked carts, the saved order pad and the
// kitchen display's tickets and statuses.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> orders_routes();

}  // namespace pos
