#pragma once
// Sales per product: the lines of report orders summed by product id, largest amount first.
#include <vector>

#include "core/base/json.h"

namespace pos {

// One row per product id (lines without one count as "unknown"): {averageUnitPrice, productId,
// productName (of the first line met), quantity, subtotalAmount, taxAmount, totalAmount,
// totalQuantity, totalRevenue}, ordered by totalAmount descending (null counts as 0; equal totals
// keep the order the products were first met). A line's tax is its amount times its `taxRate`, a
// fraction as the sale stores it, to the cent; the amounts are written to the cent. Orders without
// an `items` array add nothing; a number that is not finite is written as null.
std::vector<Json> rollup_product_sales(const std::vector<Json>& orders);

}  // namespace pos
