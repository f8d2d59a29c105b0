#pragma once
// Products: create, read, change, delete and look up by SKU or barcode. Every write goes through
// the "products" collection and then drops the cached "catalog" document, so its next reader (the
// sync engine among them) rebuilds it from the tables. A new product also gets its stock level at
// its location.
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/products?locationId=: 201 with the new product record.
ApiResponse create_product(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// POST /api/products/batch?locationId=: {"products": [1 to 500 bodies as POST /api/products takes
// them]} created in one commit, all or none: 201 with {"products": the new records, in order}; 400
// "invalid_products" for another body.
ApiResponse create_products(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/products/{id}: the stored row, whatever its tenant or active flag; 404 empty.
ApiResponse get_product(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// PUT /api/products/{id}: the body merged over the stored row. Also run in process by the bulk
// stock sheet with a synthetic request; a status of 400 or more is a refusal.
ApiResponse update_product(const ApiState& state, const std::string& product_id,
                           const ApiRequest& request);
ApiResponse update_product_route(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
// DELETE /api/products/{id}: 204, also for an unknown id; the product's level rows go with it.
ApiResponse delete_product(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// The statement of the code look-up for "sku" or "barcode" (?1 the tenant, ?2 the code); null for
// any other column.
const char* product_lookup_statement(std::string_view column);
// GET /api/products/sku/{code} and /barcode/{code}: the row's `arg` names the column ("sku" or
// "barcode"). The match is exact (case and blanks count) and spans every location of the current
// tenant; another tenant's product (a synced row) is not found.
ApiResponse lookup_product_by_code(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);

// The category's name, whether or not it is active; absent when there is no such row.
std::optional<std::string> lookup_category_name(const ApiState& state,
                                                const std::string& category_id);

// The stock level record of a new product: the product record with the level's id
// ("<location>:<product>"), `productId`, `locationId`, `quantity` and `stockQuantity` set, and
// `reorderPoint` kept as the record holds it, else 0.
Json build_inventory_level_view(const Json& product, const std::string& location_id,
                                double quantity);

}  // namespace pos
