#pragma once
// Stocktakes: counted quantities of a location's products compared with the expected ones, and,
// once approved, posted: each counted quantity becomes the product's level there and each line's
// variance a stocktake movement of the ledger. A stocktake and its lines are records of the
// engine's "stocktakes" and "stocktakeLines" collections.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

// The line's `varianceQuantity` (counted − expected) and `varianceValue` (that × unit cost), each
// null when not finite; absent quantities count as 0. Reads no stock level and changes nothing
// else of the line.
void compute_stocktake_line_variance(Json& line);

// POST /api/inventory/stocktakes: the stocktake, then each element of `lines` as a new line of it
// at its location (a line the store refuses is left out); 200 with the stocktake and its lines.
ApiResponse create_stocktake(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);
// PUT /api/inventory/stocktakes/{id}/lines: one more line (always a new one), after which the
// stocktake is "counting" again, whatever its status was.
ApiResponse save_stocktake_lines(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);
// POST /api/inventory/stocktakes/{id}/status: the body's `status` (trimmed), else "submitted".
ApiResponse post_stocktake(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// A route whose row's `arg` is the status it sets (…/{id}/post sets "posted").
ApiResponse fixed_stocktake_status(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);

// Any status but "posted" is written as it is. "posted" posts the stocktake once, all or nothing,
// only from exactly "approved" (409 "stocktake_not_approved" otherwise); a line whose product is
// gone moves neither a level nor the ledger. 200 with the stocktake and its lines, 404 with an
// empty body when there is no such stocktake.
ApiResponse change_stocktake_status(const ApiState& state, const std::string& id,
                                    const std::string& status);

}  // namespace pos
