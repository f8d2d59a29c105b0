#pragma once
// The stock movement ledger (`inventory_transactions`) and the reading of stock quantities that
// every stock operation shares. Manual adjustments, transfer fulfilments and stocktake postings
// each write one row per movement; sales and restocks change levels without one.
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

enum class StockMovementType : int {
  manual_adjustment = 3,
  transfer_out = 5,  // a transfer movement with a negative change
  transfer_in = 6,   // a transfer movement with a zero or positive change
  stocktake_variance = 7,
};

struct StockMovement {
  std::string tenant_id;
  std::string location_id;
  std::string product_id;
  StockMovementType type = StockMovementType::manual_adjustment;
  std::string quantity_change;  // the change as decimal text
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::optional<std::string> created_by;
};

// The insert of one ledger row with a new id, stamped `now` (ISO text).
StatementEntry stock_movement_statement(const StockMovement& movement, const std::string& now);

// A stock quantity member: a JSON number, or a text that parses whole as a floating-point literal;
// anything else, an unparsable text and an absent key give 0.
double stock_quantity(const Json& object, std::string_view key);

// A stock quantity a caller sends, through the shared amount reader: 0 when absent or not a
// number, 400 "invalid_amount" naming `field` when not finite or beyond kMaxAmount.
Result<double> read_stock_quantity(const Json& object, std::string_view key, std::string_view field);

// The decimal text a quantity binds as ("5", "2.5", "-3"; "-0" for a negative zero).
std::string stock_quantity_text(double quantity);

}  // namespace pos
