/*
 * Builds the ledger insert for a stock movement and converts stock quantities between JSON,
 * doubles and the decimal text that SQL binds. Nothing here runs a statement: the caller executes
 * the entry it gets back.
 */
#include "core/api_runtime/catalog/stock_ledger.h"

#include <utility>

#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"

namespace pos {

StatementEntry stock_movement_statement(const StockMovement& movement, const std::string& now) {
  // The parameters bind by position, so their order must follow the column list. The type is bound
  // as the text of its enum number, "3" for a manual adjustment.
  return StatementEntry{
      "INSERT OR REPLACE INTO inventory_transactions (id, tenant_id, location_id, product_id, "
      "type, quantity_change, reference, notes, created_at, created_by) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
      {new_clock_uuid_text(), movement.tenant_id, movement.location_id, movement.product_id,
       std::to_string(static_cast<int>(movement.type)), movement.quantity_change,
       movement.reference, movement.notes, now, movement.created_by}};
}

double stock_quantity(const Json& object, std::string_view key) {
  return json_field_f64(object, key).value_or(0.0);
}

Result<double> read_stock_quantity(const Json& object, std::string_view key, std::string_view field) {
  Result<std::optional<double>> read = read_amount(object, key, field);
  if (!read.ok()) return std::move(read).error();
  return read->value_or(0.0);
}

std::string stock_quantity_text(double quantity) { return display_number(quantity); }

}  // namespace pos
