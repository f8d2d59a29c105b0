// The catalog routes that are built. The stock records kept through the record engine
// (stocktakes, reorder suggestions, recalls) are rows of the industry family's table.
#include "core/api_runtime/catalog/catalog_routes.h"

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/categories.h"
#include "core/api_runtime/catalog/exchange_rates.h"
#include "core/api_runtime/catalog/inventory_transfers.h"
#include "core/api_runtime/catalog/product_list.h"
#include "core/api_runtime/catalog/product_variants.h"
#include "core/api_runtime/catalog/products.h"
#include "core/api_runtime/catalog/purchasing.h"
#include "core/api_runtime/catalog/stock_levels.h"

namespace pos {
namespace {

using enum RouteGuard;

// Changing the catalog, its prices and moving stock between locations.
constexpr const char* kManageInventory = "inventory.manage";
// Guards the two routes that write stock figures straight to one location, adjust and bulk-save.
// The other guarded inventory rows, which release reservations and create, approve, cancel or
// fulfill transfers, ask for kManageInventory instead. Keep adjust and bulk-save on the same
// permission: if one moved to kManageInventory, a user refused on the first path could be let
// through on the second. The constant holds the permission's exact text, so changing it changes
// which permission these rows demand.
constexpr const char* kApproveStockAdjustment = "inventory.stock_adjustment.approve";
// Keeping vendors, raising purchase orders and receiving against them.
constexpr const char* kManagePurchasing = "purchasing.manage";

// Rows that share a handler differ in their fifth field: GET /api/products/sku/A1 and
// /api/products/barcode/A1 both run lookup_product_by_code, one row carrying "sku", the other
// "barcode". Approve and cancel share update_inventory_transfer_status the same way, with
// "Approved" and "Cancelled"; they are written out in full, so the guard `permission` and the
// permission text at the end must be kept together by hand. The word "reorder" would also fit {id}
// in the PUT rows beside it, hence kAlsoPattern on both reorder rows. list_products_by_location
// answers under two paths, so a change to it shows in both.
constexpr RouteRow kRoutes[] = {
    // Categories
    {"GET", "/api/categories", list_categories},
    permission_row("POST", "/api/categories", create_category, kManageInventory),
    permission_row("PUT", "/api/categories/reorder", reorder_categories, kManageInventory,
                   kAlsoPattern),
    permission_row("PUT", "/api/categories/{id}", update_category, kManageInventory),
    permission_row("DELETE", "/api/categories/{id}", delete_category, kManageInventory),
    // Products
    {"GET", "/api/products", list_products},
    permission_row("POST", "/api/products", create_product, kManageInventory),
    permission_row("POST", "/api/products/batch", create_products, kManageInventory),
    {"GET", "/api/products/barcode/{code}", lookup_product_by_code, none, "barcode"},
    {"GET", "/api/products/location/{locationId}", list_products_by_location},
    {"GET", "/api/products/sku/{code}", lookup_product_by_code, none, "sku"},
    {"GET", "/api/products/{id}", get_product},
    permission_row("PUT", "/api/products/{id}", update_product_route, kManageInventory),
    permission_row("DELETE", "/api/products/{id}", delete_product, kManageInventory),
    permission_row("PUT", "/api/products/reorder", reorder_products, kManageInventory, kAlsoPattern),
    // Variants and components (of a two-id path only the last id counts)
    {"GET", "/api/products/{id}/components", list_product_components},
    permission_row("POST", "/api/products/{id}/components", create_product_component, kManageInventory),
    permission_row("DELETE", "/api/products/{productId}/components/{componentId}",
                   delete_product_component, kManageInventory),
    {"GET", "/api/products/{id}/variants", list_product_variants},
    permission_row("POST", "/api/products/{id}/variants", create_product_variant, kManageInventory),
    {"GET", "/api/products/{productId}/variants/{variantId}", get_product_variant},
    permission_row("PUT", "/api/products/{productId}/variants/{variantId}", update_product_variant,
                   kManageInventory),
    permission_row("DELETE", "/api/products/{productId}/variants/{variantId}",
                   delete_product_variant, kManageInventory),
    {"GET", "/api/variants/barcode/{barcode}", lookup_variant_by_barcode},
    // Exchange rates
    {"GET", "/api/fxrates", list_fx_rates},
    // A rate converts what a customer pays in another currency.
    {"POST", "/api/fxrates", upsert_fx_rate, manager},
    {"GET", "/api/fxrates/rate", get_fx_rate},
    // Inventory
    {"GET", "/api/inventory/location/{locationId}", list_products_by_location},
    permission_row("POST", "/api/inventory/location/{locationId}/adjust", adjust_inventory,
                   kApproveStockAdjustment),
    permission_row("POST", "/api/inventory/location/{locationId}/bulk-save",
                   bulk_save_location_stock, kApproveStockAdjustment),
    permission_row("POST", "/api/inventory/reservations/{id}/release",
                   release_inventory_reservation, kManageInventory),
    {"GET", "/api/inventory/transfers", list_inventory_transfers},
    permission_row("POST", "/api/inventory/transfers", create_inventory_transfer, kManageInventory),
    {"GET", "/api/inventory/transfers/{id}", get_inventory_transfer},
    {"POST", "/api/inventory/transfers/{id}/approve", update_inventory_transfer_status, permission,
     "Approved", nullptr, 0, kManageInventory},
    {"POST", "/api/inventory/transfers/{id}/cancel", update_inventory_transfer_status, permission,
     "Cancelled", nullptr, 0, kManageInventory},
    permission_row("POST", "/api/inventory/transfers/{id}/fulfill", fulfill_inventory_transfer,
                   kManageInventory),
    // Batches (the pharmacy's first-expiry pick reads the catalog's batch stock)
    {"POST", "/api/batches/pick-fefo", pick_batch_fefo},
    // Purchasing
    {"GET", "/api/purchasing/purchase-orders", list_purchase_orders},
    permission_row("POST", "/api/purchasing/purchase-orders", create_purchase_order,
                   kManagePurchasing),
    permission_row("POST", "/api/purchasing/purchase-orders/{id}/receive", receive_purchase_order,
                   kManagePurchasing),
    {"GET", "/api/purchasing/vendors", list_vendors},
    permission_row("POST", "/api/purchasing/vendors", create_vendor, kManagePurchasing),
};

}  // namespace

// Hands out a view, not a copy: the array has static storage, so the span stays valid for as long
// as the process runs and callers may keep it. Its length comes from the array type, so a row
// added to or removed from kRoutes needs no count changed here. The table itself is local to this
// source file, which makes this function the way for other code to reach the rows, and they are
// read-only to it.
std::span<const RouteRow> catalog_routes() { return kRoutes; }

}  // namespace pos
