#pragma once
// The route table of the industry modules' built routes, with the stock records kept through
// the record engine; the routes with a fixed answer stay in core/api_runtime/route_tables/
// (route_table_industry.cpp and route_table_sales.cpp).
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> industry_routes();

}  // namespace pos
