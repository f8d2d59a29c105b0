#pragma once
// The route table of the catalog family: categories, products with their variants and
// components, display order, exchange rates, location stock, reservations, transfers, batch
// picking and purchasing.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> catalog_routes();

}  // namespace pos
