#pragma once
// The restaurant's menu boards: named selections of categories and products, each with a discount,
// that the order screen offers as one menu. While a tenant has boards exactly one is active; its
// first listing lays three default boards down.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Link rows {menuBoardId, valueId} as a map from board id to its value ids in row order; a row
// whose two values are not both texts is skipped.
std::map<std::string, std::vector<std::string>> group_menu_board_values(
    const std::vector<Json>& rows);

// The current tenant's boards in display order (sort order, then creation time, then name), each
// with `isActive` as a boolean, `discountPercent` as a number (0 when not a finite number) and its
// `categoryIds` and `productIds`. Never fails: a failed read shows as missing boards or links.
std::vector<Json> load_menu_boards(const ApiState& state);

// Creates the three board tables and their indexes where the store lacks them; the store's text of
// the first statement that fails.
Status ensure_menu_board_schema(const std::filesystem::path& scope_dir);

// GET /api/restaurant/menu-boards: every board of the tenant, the defaults laid down first when
// it has none.
ApiResponse list_menu_boards(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);
// POST /api/restaurant/menu-boards: 201 with the saved board. A refused save changes nothing.
ApiResponse create_menu_board(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);
// GET /api/restaurant/menu-boards/{id}: 200 with the board, or 404 with an empty body.
ApiResponse get_menu_board(const ApiState& state, const ApiRequest& request,
                           const RouteArgs& args);
// PUT /api/restaurant/menu-boards/{id}: the board under the path's id, created when missing; 200.
ApiResponse update_menu_board(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);
// DELETE /api/restaurant/menu-boards/{id}: 204, the first remaining board made active when the
// active one went; 404 with an empty body for an id the tenant has no board under.
ApiResponse delete_menu_board(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args);
// POST /api/restaurant/menu-boards/{id}/activate: the board active and every other inactive; 200
// with it, or 404 with an empty body.
ApiResponse activate_menu_board(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args);

}  // namespace pos
