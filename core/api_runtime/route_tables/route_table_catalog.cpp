// The routes of categories, products, exchange rates, inventory and purchasing.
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
    // Categories
    {"GET", "/api/categories", not_ported},  // list_categories
    {"POST", "/api/categories", not_ported},  // create_category
    {"PUT", "/api/categories/reorder", not_ported, none, nullptr, nullptr,
     kAlsoPattern},  // reorder_categories
    {"PUT", "/api/categories/{id}", not_ported},  // update_category
    {"DELETE", "/api/categories/{id}", not_ported},  // delete_category
    // Products and variants
    {"PUT", "/api/products/reorder", not_ported, none, nullptr, nullptr,
     kAlsoPattern},  // reorder_products
    {"GET", "/api/products/{id}/components", not_ported},  // list_product_components
    {"POST", "/api/products/{id}/components", not_ported},  // create_product_component
    {"DELETE", "/api/products/{productId}/components/{componentId}",
     not_ported},  // delete_product_component (the last id only)
    {"GET", "/api/products/{id}/variants", not_ported},  // list_product_variants
    {"POST", "/api/products/{id}/variants", not_ported},  // create_product_variant
    {"GET", "/api/products/{productId}/variants/{variantId}",
     not_ported},  // get_product_variant (the last id only)
    {"PUT", "/api/products/{productId}/variants/{variantId}",
     not_ported},  // update_product_variant (the last id only)
    {"DELETE", "/api/products/{productId}/variants/{variantId}",
     not_ported},  // delete_product_variant (the last id only)
    {"GET", "/api/variants/barcode/{barcode}", not_ported},  // lookup_variant_by_barcode
    // Inventory
    {"GET", "/api/inventory/recalls", not_ported, none, "recalls"},  // list_collection_route
    {"POST", "/api/inventory/recalls", not_ported},  // create_recall
    {"GET", "/api/inventory/recalls/{id}", not_ported, none, "recalls"},  // record_or_404_response
    {"GET", "/api/inventory/reorder-suggestions", not_ported, none,
     "reorderSuggestions"},  // list_collection_route
    {"POST", "/api/inventory/reorder-suggestions", not_ported, none,
     "reorderSuggestions"},  // create_collection_record
    {"POST", "/api/inventory/reorder-suggestions/generate",
     not_ported},  // generate_reorder_suggestions
    {"POST", "/api/inventory/reorder-suggestions/purchase-order", reorder_purchase_order_route},
    {"POST", "/api/inventory/reorder-suggestions/{id}/dismiss",
     not_ported},  // dismiss_reorder_suggestion
    {"GET", "/api/inventory/reservations", not_ported, none,
     "inventoryReservations"},  // list_collection_route
    {"POST", "/api/inventory/reservations", not_ported, none,
     "inventoryReservations"},  // create_collection_record
    {"GET", "/api/inventory/stocktakes", not_ported, none, "stocktakes"},  // list_collection_route
    {"POST", "/api/inventory/stocktakes", not_ported},  // create_stocktake
    {"GET", "/api/inventory/stocktakes/{id}", not_ported, none,
     "stocktakes"},  // record_or_404_response
    {"PUT", "/api/inventory/stocktakes/{id}/lines", not_ported},  // save_stocktake_lines
    {"POST", "/api/inventory/stocktakes/{id}/post", not_ported, none,
     "posted"},  // change_stocktake_status
    {"POST", "/api/inventory/stocktakes/{id}/status", not_ported},  // post_stocktake
    {"GET", "/api/inventory/supplier-catalog", not_ported, none,
     "supplierCatalogItems"},  // list_collection_route
    {"PUT", "/api/inventory/supplier-catalog", not_ported, none,
     "supplierCatalogItems"},  // create_collection_record
    {"GET", "/api/inventory/wastage", not_ported, none, "wastageLogs"},  // list_collection_route
    {"POST", "/api/inventory/wastage", not_ported, none,
     "wastageLogs"},  // create_collection_record
    // Purchasing
    {"GET", "/api/purchasing/purchase-orders", not_ported},  // list_purchase_orders
    {"POST", "/api/purchasing/purchase-orders", not_ported},  // create_purchase_order
    {"POST", "/api/purchasing/purchase-orders/{id}/receive", not_ported},  // receive_purchase_order
    {"GET", "/api/purchasing/vendors", not_ported},  // list_vendors
    {"POST", "/api/purchasing/vendors", not_ported},  // create_vendor
};

}  // namespace

std::span<const RouteRow> catalog_inventory_routes() { return kRoutes; }

}  // namespace pos
