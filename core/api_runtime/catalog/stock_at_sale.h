#pragma once
// What a paid sale does to the till's stock: the decrement of `inventory_levels` after the sale is
// stored, and two readers that other stock code shares (a line of a LAN stock decrement, the return lines that go back to stock).
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// A sale line's product: `productId` when it is a text, else `product_id` when that is (a new
// order's lines carry the first, stored `order_items` rows the second). Untrimmed, since stored
// ids are matched exactly.
std::optional<std::string> sale_line_product_id(const Json& line);

// The statements that take each line's quantity off its product's level at the till's default
// location, never below 0 (not run). Lines without a product id (`productId`, else `product_id`,
// as text) or a positive `quantity` give none; a product without a level row gets none. Restaurant
// tills never move stock here.
std::vector<StatementEntry> sale_stock_statements(const ApiState& state,
                                                 const std::vector<Json>& lines);
// Runs sale_stock_statements in one transaction and drops the cached "catalog" when there were
// any. Reports nothing: the sale is already stored.
void decrement_sale_stock(const ApiState& state, const std::vector<Json>& lines);

// One line of a LAN stock decrement as the leader reads it.
struct LanStockLine {
  std::string product_id;
  std::string location_id;
  double qty = 0;
  std::string change_id;      // "" when absent or not a text
  double available_hint = 0;  // 0 when absent or not a number
};

// Nothing when `productId` or `locationId` is not a JSON string or `qty` is not a JSON number
// (a numeric text does not count).
std::optional<LanStockLine> read_lan_stock_line(const Json& value);

// Copies of the lines that go back to stock, in order: all but objects whose `restocked` is
// JSON false.
std::vector<Json> restockable_return_lines(const std::vector<Json>& lines);

}  // namespace pos
