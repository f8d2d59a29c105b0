#pragma once
// The branch stock guard that a sale paid in full passes before it is stored, so that two tills
// of a branch cannot both sell the last unit of a scarce product.
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// Why the guard refused one line. `code` is "ERR_INSUFFICIENT" when the branch has too little
// stock; any other ERR_ code means the decrement could not be confirmed.
struct StockGuardFailure {
  std::string code;
  std::string product_id;
  std::string product_name;  // as the line carried it; may be blank
  double available = 0;      // what the branch or the lease still had; 0 when unknown
  double requested = 0;
};

// Nothing when the sale may go ahead: always on a till whose `lan.enabled` setting is not exactly
// "true", and for a sale without lines. `lines` are the sale's lines (objects with `productId`
// or `product_id` and `quantity`); `order_id` names the sale's spends.
std::optional<StockGuardFailure> guard_sale_stock(const ApiState& state,
                                                  const std::vector<Json>& lines,
                                                  const std::string& order_id);

}  // namespace pos
