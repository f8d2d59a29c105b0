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

// A write route (POST, PUT, PATCH, DELETE) that any signed-in user may call, and why. Every other
// write route of the till names its guard, a role or a permission key, in its family's table.
struct OpenWriteRoute {
  const char* method;
  const char* path;
  const char* reason;
};
// The short list of such routes; a write route neither guarded nor listed here is a fault.
std::span<const OpenWriteRoute> open_write_routes();

}  // namespace pos
