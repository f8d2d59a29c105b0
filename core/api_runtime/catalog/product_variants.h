#pragma once
// Product variants (a size or flavour with its own name, price, SKU and barcode) and the
// components a composite product is made of. Both are rows of the "variants" and "components"
// collections; every write drops the cached "catalog" document. Of a path naming a product and a
// variant or component, only the last id counts.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/products/{id}/variants: the product's variants in insertion order, inactive ones too.
ApiResponse list_product_variants(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// POST /api/products/{id}/variants: 201 with the new record (`variantId` equal to `id`).
ApiResponse create_product_variant(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// GET /api/products/{productId}/variants/{variantId}: the row; 404 empty.
ApiResponse get_product_variant(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);
// PUT /api/products/{productId}/variants/{variantId}: the body merged over the stored row.
ApiResponse update_product_variant(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// DELETE /api/products/{productId}/variants/{variantId}: 204, also for an unknown id.
ApiResponse delete_product_variant(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// The statement of the barcode look-up: ?1 the tenant, ?2 the barcode.
inline constexpr const char* kVariantLookupStatement =
    "SELECT * FROM product_variants WHERE tenant_id = ?1 AND barcode = ?2 LIMIT 1";
// GET /api/variants/barcode/{barcode}: the first variant of the current tenant with exactly that
// barcode; another tenant's variant (a synced row) is not found.
ApiResponse lookup_variant_by_barcode(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);

// GET /api/products/{id}/components: the product's components in insertion order.
ApiResponse list_product_components(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);
// POST /api/products/{id}/components: 201 with the new record; it replaces a stored row of the
// same parent and component product.
ApiResponse create_product_component(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);
// DELETE /api/products/{productId}/components/{componentId}: 204, also for an unknown id.
ApiResponse delete_product_component(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);

}  // namespace pos
