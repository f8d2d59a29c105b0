#pragma once
// What "low stock" means to every reader of the stock: the dashboard's count, its exceptions and
// the reorder suggestions all select with this one condition, so they never disagree.
#include <string_view>

namespace pos {

// A product (`p`) the shop keeps stock of; a level whose product row is gone counts as kept.
inline constexpr std::string_view kKeepsStockCondition = "coalesce(p.track_inventory, 1) != 0";

// A level (`il`, inventory_levels) at or below its reorder point, of a product (`p`) the shop keeps
// stock of. A dish made to order (`track_inventory` 0) never runs low, whatever its level reads.
inline constexpr std::string_view kLowStockCondition =
    "(coalesce(p.track_inventory, 1) != 0 AND cast(il.quantity AS REAL) <= "
    "cast(il.reorder_point AS REAL))";

}  // namespace pos
