#pragma once
// The route table of the orders family: ringing up a sale, the order view, and the receipt of a
// stored order in its four renderings with the print acknowledgement.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> orders_routes();

}  // namespace pos
