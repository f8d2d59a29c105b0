#pragma once
// Categories of a tenant and the display order of the till's product grid: create, rename, list
// and delete categories, renumber them, renumber the products of one location. Every successful
// change drops the cached "catalog" document. The reorders and the delete are separate
// statements: a failure part-way keeps what was already written.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/categories: the tenant's categories by sort order, then name, inactive ones too.
ApiResponse list_categories(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);
// POST /api/categories: 200 with the new record, placed after the last active category.
ApiResponse create_category(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);
// PUT /api/categories/{id}: renames the category; nothing else of the body is used.
ApiResponse update_category(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);
// DELETE /api/categories/{id}: its products become uncategorised, then the row goes; 204.
ApiResponse delete_category(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);
// PUT /api/categories/reorder {orderedIds}: each id's place in the array becomes its sort order;
// 200 with the whole list.
ApiResponse reorder_categories(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args);
// PUT /api/products/reorder {locationId, orderedIds}: the same for the products of one location.
ApiResponse reorder_products(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);

}  // namespace pos
