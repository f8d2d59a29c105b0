/*
 * Turns the lines of a sale into updates that lower the stock levels at the default location, and
 * runs them in one transaction before dropping the cached catalog. Each update stops at 0, so
 * selling 5 from a level of 2 leaves 0. It also parses a stock line from JSON and filters the
 * lines of a return down to those that may go back on the shelf.
 */
#include "core/api_runtime/catalog/stock_at_sale.h"

#include <cstdint>

#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {


}  // namespace

std::optional<std::string> sale_line_product_id(const Json& line) {
  // The camel-case key wins when both hold text.
  if (auto id = json_field_str(line, "productId")) return std::string(*id);
  if (auto id = json_field_str(line, "product_id")) return std::string(*id);
  return std::nullopt;
}

std::vector<StatementEntry> sale_stock_statements(const ApiState& state,
                                                 const std::vector<Json>& lines) {
  std::vector<StatementEntry> statements;
  // The industry code decides whether sales touch stock at all.
  if (lines.empty() || !sales_move_stock(state.industry_code)) return statements;
  // An unreadable location moves nothing, as a failed line does: stock is never taken from a
  // guessed location.
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return statements;
  const std::string& location_id = *location;
  // Lines of the same product are not merged: from a level of 10, lines of 3 and 4 leave 7 and
  // then 3. An update only changes an existing level row; it never creates one.
  for (const Json& line : lines) {
    if (!line.is_object()) continue;
    std::optional<std::string> product_id = sale_line_product_id(line);
    if (!product_id) continue;
    std::optional<double> quantity = json_field_f64(line, "quantity");
    // A negative quantity would raise the level, since it is subtracted.
    if (!quantity || *quantity <= 0) continue;
    // No local check that the stock exists: the branch guard has already had its say, and a
    // level only ever stops at 0.
    statements.push_back(
        {"UPDATE inventory_levels SET quantity = MAX(quantity - ?1, 0), updated_at = "
         "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) WHERE "
         "location_id = ?2 AND product_id = ?3",
         {display_number(*quantity), location_id, *product_id}});
  }
  return statements;
}

void decrement_sale_stock(const ApiState& state, const std::vector<Json>& lines) {
  std::vector<StatementEntry> statements = sale_stock_statements(state, lines);
  // With nothing to move, the cached catalog stays in place.
  if (statements.empty()) return;
  (void)with_transaction(state.data_dir, statements);
  // Comes after the write, so that a rebuild reads the lowered quantities.
  invalidate_document_scope(state.data_dir, "catalog");
}

std::optional<LanStockLine> read_lan_stock_line(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto product_id = json_field_str(value, "productId");
  auto location_id = json_field_str(value, "locationId");
  auto qty = value.find("qty");
  // Both ids and a numeric qty are required; a qty sent as text refuses the line. The sign is not
  // checked here.
  if (!product_id || !location_id || qty == value.end() || !qty->is_number()) return std::nullopt;

  LanStockLine line;
  line.product_id = std::string(*product_id);
  line.location_id = std::string(*location_id);
  line.qty = qty->get<double>();
  // Optional: without a changeId the line is still accepted, with an empty one.
  line.change_id = std::string(json_field_str(value, "changeId").value_or(""));
  auto hint = value.find("availableHint");
  if (hint != value.end() && hint->is_number()) line.available_hint = hint->get<double>();
  return line;
}

std::vector<Json> restockable_return_lines(const std::vector<Json>& lines) {
  std::vector<Json> kept;
  for (const Json& line : lines) {
    if (line.is_object()) {
      auto restocked = line.find("restocked");
      // Only an explicit boolean false drops a line. A missing flag, a null or the text "false"
      // keeps it.
      if (restocked != line.end() && restocked->is_boolean() && !restocked->get<bool>()) continue;
    }
    kept.push_back(line);
  }
  return kept;
}

}  // namespace pos
