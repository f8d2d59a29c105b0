// The catalog routes that are built; the rest of the inventory and purchasing rows still answer
// 501 from core/api_runtime/route_tables/route_table_catalog.cpp.
#include "core/api_runtime/catalog/catalog_routes.h"

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/access_guards.h"
#include "core/api_runtime/catalog/categories.h"
#include "core/api_runtime/catalog/exchange_rates.h"
#include "core/api_runtime/catalog/inventory_transfers.h"
#include "core/api_runtime/catalog/product_list.h"
#include "core/api_runtime/catalog/product_variants.h"
#include "core/api_runtime/catalog/products.h"
#include "core/api_runtime/catalog/stock_levels.h"

namespace pos {
namespace {

using enum RouteGuard;

// The catalog's structure (variants, components, categories, display order) changes only for a
// user holding inventory.manage; nothing is written without it.
template <RouteHandler handler>
ApiResponse managing_inventory(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args) {
  if (Status allowed = require_permission(state, "inventory.manage"); !allowed.ok()) {
    return error_response(allowed.error());
  }
  return handler(state, request, args);
}

constexpr RouteRow kRoutes[] = {
    // Categories
    {"GET", "/api/categories", list_categories},
    {"POST", "/api/categories", managing_inventory<create_category>},
    {"PUT", "/api/categories/reorder", managing_inventory<reorder_categories>, none, nullptr,
     nullptr, kAlsoPattern},
    {"PUT", "/api/categories/{id}", managing_inventory<update_category>},
    {"DELETE", "/api/categories/{id}", managing_inventory<delete_category>},
    // Products
    {"GET", "/api/products", list_products},
    {"POST", "/api/products", create_product},
    {"GET", "/api/products/barcode/{code}", lookup_product_by_code, none, "barcode"},
    {"GET", "/api/products/location/{locationId}", list_products_by_location},
    {"GET", "/api/products/sku/{code}", lookup_product_by_code, none, "sku"},
    {"GET", "/api/products/{id}", get_product},
    {"PUT", "/api/products/{id}", update_product_route},
    {"DELETE", "/api/products/{id}", delete_product},
    {"PUT", "/api/products/reorder", managing_inventory<reorder_products>, none, nullptr, nullptr,
     kAlsoPattern},
    // Variants and components (of a two-id path only the last id counts)
    {"GET", "/api/products/{id}/components", list_product_components},
    {"POST", "/api/products/{id}/components", managing_inventory<create_product_component>},
    {"DELETE", "/api/products/{productId}/components/{componentId}",
     managing_inventory<delete_product_component>},
    {"GET", "/api/products/{id}/variants", list_product_variants},
    {"POST", "/api/products/{id}/variants", managing_inventory<create_product_variant>},
    {"GET", "/api/products/{productId}/variants/{variantId}", get_product_variant},
    {"PUT", "/api/products/{productId}/variants/{variantId}",
     managing_inventory<update_product_variant>},
    {"DELETE", "/api/products/{productId}/variants/{variantId}",
     managing_inventory<delete_product_variant>},
    {"GET", "/api/variants/barcode/{barcode}", lookup_variant_by_barcode},
    // Exchange rates
    {"GET", "/api/fxrates", list_fx_rates},
    {"POST", "/api/fxrates", upsert_fx_rate},
    {"GET", "/api/fxrates/rate", get_fx_rate},
    // Inventory
    {"GET", "/api/inventory/location/{locationId}", list_products_by_location},
    {"POST", "/api/inventory/location/{locationId}/adjust", adjust_inventory},
    {"POST", "/api/inventory/location/{locationId}/bulk-save", bulk_save_location_stock},
    {"POST", "/api/inventory/reservations/{id}/release", release_inventory_reservation},
    {"GET", "/api/inventory/transfers", list_inventory_transfers},
    {"POST", "/api/inventory/transfers", create_inventory_transfer},
    {"GET", "/api/inventory/transfers/{id}", get_inventory_transfer},
    {"POST", "/api/inventory/transfers/{id}/approve", update_inventory_transfer_status, none,
     "Approved"},
    {"POST", "/api/inventory/transfers/{id}/cancel", update_inventory_transfer_status, none,
     "Cancelled"},
    {"POST", "/api/inventory/transfers/{id}/fulfill", fulfill_inventory_transfer},
    // Batches (the pharmacy's first-expiry pick reads the catalog's batch stock)
    {"POST", "/api/batches/pick-fefo", pick_batch_fefo},
};

}  // namespace

std::span<const RouteRow> catalog_routes() { return kRoutes; }

}  // namespace pos
