#pragma once
// The route tables of the families not built yet, each row answering 501 through `not_ported`
// or a fixed answer. A family that is built takes its rows into a table of its own folder, and
// desktop/ lists that table beside these.
#include <span>

#include "core/api_runtime/route_table.h"

namespace pos {

std::span<const RouteRow> system_access_routes();
std::span<const RouteRow> catalog_inventory_routes();
std::span<const RouteRow> sales_customer_routes();
std::span<const RouteRow> industry_module_routes();

}  // namespace pos
