#pragma once
// The route table of the orders family: ringing up a sale, paying an open one, the order view,
// updating and voiding an order, returns against it, the order and return lists of the sales
// screens, and the receipt of a stored order in its four renderings with the print acknowledgement.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> orders_routes();

}  // namespace pos
