#pragma once
// Stock on hand, one `inventory_levels` row per location and product: the manual adjustment with
// its ledger row, the bulk save of a location's stock sheet, the putting back of an order's lines
// when it is voided or returned, the release of a reservation and the first-expiry batch pick.
// Level rows are only ever created by product creation, transfers and stocktakes; these
// operations change existing rows.
#include <cstdint>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// POST /api/inventory/location/{locationId}/adjust: adds `quantityDelta` to the level, notes the
// movement in the ledger and answers the level row with `stockQuantity`. A change that is absent,
// not a number or 0 answers 400 "invalid_amount"; one that would leave the level below 0 answers
// 409 "insufficient_stock" and changes nothing. Also run in process by the bulk stock sheet with
// a built request and arguments.
ApiResponse adjust_inventory(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);
// POST /api/inventory/location/{locationId}/bulk-save: each change in turn (product update, then
// stock adjustment); the first refusal is the answer and the changes before it stay. Answers the
// location's product rows.
ApiResponse bulk_save_location_stock(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);
// POST /api/inventory/reservations/{id}/release: 204, also when no reservation has the id.
ApiResponse release_inventory_reservation(const ApiState& state, const ApiRequest& request,
                                          const RouteArgs& args);
// POST /api/batches/pick-fefo: the batch of `productId` that expires first (status 5 never);
// 404 without a body when there is none or the body names no product.
ApiResponse pick_batch_fefo(const ApiState& state, const ApiRequest& request,
                            const RouteArgs& args);

// The level updates that put an order's lines back at `location_id`: one per object line with a
// text `productId` (else `product_id`) and a `quantity` above 0. None on a restaurant till
// (industry code 4), which keeps no stock for its dishes. A product without a level row at the
// location gets none. Callers with a transaction of their own run these inside it.
std::vector<StatementEntry> build_restock_statements(const std::string& location_id,
                                                     int64_t industry_code,
                                                     const std::vector<Json>& lines);
// Runs the restock of the lines at the default location, statement by statement; failures are
// not reported (the void or return has already happened). Drops the cached "catalog" when any
// statement was issued.
void restock_order_items(const ApiState& state, const std::vector<Json>& lines);

}  // namespace pos
