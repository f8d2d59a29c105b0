#pragma once
// The route table of the orders family: the receipt of a stored order in its four renderings and
// the print acknowledgement.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> orders_routes();

}  // namespace pos
