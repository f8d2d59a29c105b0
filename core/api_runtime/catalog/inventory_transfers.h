#pragma once
// Inventory transfers: stock of several products moved from one location to another, created as
// "Draft", then "Approved" or "Cancelled", and "Fulfilled" once. A transfer is an entity of the
// "transfers" collection (`inventory_transfers` with its lines in `inventory_transfer_items`).
//
// Fulfilment is one transaction: the status moves from "Approved" to "Fulfilled", every line's
// stock leaves its source and reaches its destination, the lines are marked and the ledger rows
// written, or none of it happens. A fulfilled transfer is final: it is neither approved nor
// cancelled again, so its stock can never move twice.
#include <filesystem>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// The transfer row (camelCase keys) with `items` set to its lines in insertion order (an empty
// list when they cannot be read); absent when there is no such row or it cannot be read. Any
// tenant, any status.
std::optional<Json> load_inventory_transfer(const std::filesystem::path& scope_dir,
                                            const std::string& transfer_id);

// GET /api/inventory/transfers[?locationId=]: the tenant's newest 500 transfers with their lines,
// only those from or to the location when one is given.
ApiResponse list_inventory_transfers(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);
// POST /api/inventory/transfers: 201 with the new "Draft" record; the body's other members and
// lines are stored as sent. A line naming a product must request a quantity above 0 (400
// "invalid_amount").
ApiResponse create_inventory_transfer(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args);
// GET /api/inventory/transfers/{id}: the record, or 404 without a body.
ApiResponse get_inventory_transfer(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// POST /api/inventory/transfers/{id}/approve and /cancel: the row's `arg` is the new status
// ("Approved" or "Cancelled"); 204, or 409 "transfer_already_fulfilled".
ApiResponse update_inventory_transfer_status(const ApiState& state, const ApiRequest& request,
                                             const RouteArgs& args);
// POST /api/inventory/transfers/{id}/fulfill: 204; 409 "transfer_not_approved" unless the stored
// status is "Approved" when the transaction takes it; 409 "insufficient_stock", with nothing
// moved, when a source level is missing or holds less than its line moves.
ApiResponse fulfill_inventory_transfer(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args);

}  // namespace pos
