// The inventory routes not yet in the catalog family's own table; most still answer 501.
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
    {"POST", "/api/inventory/recalls", not_ported},  // create_recall
    {"POST", "/api/inventory/reorder-suggestions/generate",
     not_ported},  // generate_reorder_suggestions
    {"POST", "/api/inventory/reorder-suggestions/purchase-order", reorder_purchase_order_route},
    {"POST", "/api/inventory/reorder-suggestions/{id}/dismiss",
     not_ported},  // dismiss_reorder_suggestion
    {"POST", "/api/inventory/stocktakes", not_ported},  // create_stocktake
    {"PUT", "/api/inventory/stocktakes/{id}/lines", not_ported},  // save_stocktake_lines
    {"POST", "/api/inventory/stocktakes/{id}/post", not_ported, none,
     "posted"},  // change_stocktake_status
    {"POST", "/api/inventory/stocktakes/{id}/status", not_ported},  // post_stocktake
};

}  // namespace

std::span<const RouteRow> catalog_inventory_routes() { return kRoutes; }

}  // namespace pos
