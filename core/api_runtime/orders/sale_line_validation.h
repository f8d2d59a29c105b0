#pragma once
// The catalog check a sale's lines pass before an order is priced and stored: every line must name
// a product the till knows, so that stock, tax and reports can follow the sale.
#include <string>
#include <unordered_set>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Success when every line names a product of the `products` table (of any tenant) or a salon
// booking (a visit sold on its booking's line); otherwise the
// 422 "order_item_unknown_product" error listing the other lines by label. One query for
// the whole list and none for an empty one; a failed lookup counts as an empty catalog. Writes
// nothing.
Status validate_sale_lines(const ApiState& state, const std::vector<Json>& lines);

// Each distinct non-empty `productId` text of the object lines, untrimmed, in first-seen order.
std::vector<std::string> distinct_line_product_ids(const std::vector<Json>& lines);

// The `id` texts of result rows; rows without a text `id` are skipped.
std::unordered_set<std::string> collect_row_ids(const std::vector<Json>& rows);

}  // namespace pos
