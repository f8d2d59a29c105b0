// The inventory route not yet in a family's own table: the reorder purchase order's fixed answer.
#include "core/api_runtime/core_answers.h"
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

ApiResponse reorder_purchase_order_route(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return queue_reorder_purchase_order();
}

constexpr RouteRow kRoutes[] = {
    // Inventory
    {"POST", "/api/inventory/reorder-suggestions/purchase-order", reorder_purchase_order_route},
};

}  // namespace

std::span<const RouteRow> catalog_inventory_routes() { return kRoutes; }

}  // namespace pos
