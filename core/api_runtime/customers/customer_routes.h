#pragma once
// The route table of the customers family: customer records, relationship data, balances and
// outbound notifications.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> customer_routes();

}  // namespace pos
