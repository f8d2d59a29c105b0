#pragma once
// The restaurant's menu boards as the order screen reads them: each board of the tenant with the
// ids of the categories and products it lists.
#include <map>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

// Link rows {menuBoardId, valueId} as a map from board id to its value ids in row order; a row
// whose two values are not both texts is skipped.
std::map<std::string, std::vector<std::string>> group_menu_board_values(
    const std::vector<Json>& rows);

// The current tenant's boards in display order (sort order, then creation time, then name), each
// with `isActive` as a boolean, `discountPercent` as a number (0 when not a finite number) and its
// `categoryIds` and `productIds`. Never fails: a failed read shows as missing boards or links.
std::vector<Json> load_menu_boards(const ApiState& state);

}  // namespace pos
