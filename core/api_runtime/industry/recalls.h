#pragma once
// Recalls: products and batches withdrawn from sale, stored with their items in one request.
// Creating a recall records the affected quantities and moves no stock.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/inventory/recalls: the recall under a new id, then each element of `items` as an item
// of it under a new id (an item the store refuses is skipped); 200 with the stored recall row
// alone, without its items.
ApiResponse create_recall(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
