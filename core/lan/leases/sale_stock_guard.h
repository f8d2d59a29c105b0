#pragma once
// The branch stock guard that a sale paid in full passes before it is stored, so that two tills
// of a branch cannot both sell the last unit of a scarce product.
//
// With a live quorum the leader takes the sale's constrained lines off the branch's replicated
// stock in one batch (a sale this till's own stock leases cover is spent from them instead);
// without one the till sells out of its stock leases and blocks or flags what they do not cover.
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/sale_lan_answers.h"

namespace pos {

// One constrained line of a sale, as the guard sends it to the leader.
struct StockGuardLine {
  std::string product_id;
  std::string location_id;
  std::string change_id;  // order id ":" product id
  double quantity = 0;
  double stock_level = 0;  // the till's own level at the location
  std::string product_name;
};

// Nothing when the sale may go ahead: always on a till whose `lan.enabled` setting is not exactly
// "true", and for a sale without lines. `lines` are the sale's lines (objects with `productId`
// or `product_id` and `quantity`); `order_id` names the sale's spends.
std::optional<StockGuardFailure> lan_guard_sale_stock(const ApiState& state,
                                                      const std::vector<Json>& lines,
                                                      const std::string& order_id);

// The sale's constrained lines at the till's default location, one per product (the quantities of
// a product's lines added into its first line).
std::vector<StockGuardLine> constrained_sale_lines(const ApiState& state, const std::vector<Json>& lines,
                                                   const std::string& order_id);

// The leader's answer to a stock decrement: nothing on 200, else the refusal it carries.
std::optional<StockGuardFailure> read_stock_decrement_answer(int status, const Json& answer,
                                                             const std::vector<StockGuardLine>& lines);

// `code` about the first line: its product and quantity, available 0.
StockGuardFailure stock_guard_failure(const std::vector<StockGuardLine>& lines, const std::string& code);

}  // namespace pos
