#pragma once
// The branch stock guard that a sale paid in full passes before it is stored, so that two tills
// of a branch cannot both sell the last unit of a scarce product.
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/sale_lan_answers.h"

namespace pos {

// Nothing when the sale may go ahead: always on a till whose `lan.enabled` setting is not exactly
// "true", and for a sale without lines. `lines` are the sale's lines (objects with `productId`
// or `product_id` and `quantity`); `order_id` names the sale's spends.
std::optional<StockGuardFailure> lan_guard_sale_stock(const ApiState& state,
                                                      const std::vector<Json>& lines,
                                                      const std::string& order_id);

}  // namespace pos
