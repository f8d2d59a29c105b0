/*
 * Turns a sale's lines into stock decrements at the till's default location, and a stock guard's
 * refusal into the answer the cashier reads. The decrements are built as statements first, so they
 * can be run here in one transaction or handed to a caller that has its own. The rest reads a
 * stock line out of JSON and picks the returned lines that go back into stock.
 */
#include "core/api_runtime/orders/stock_at_sale.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr uint8_t kRestaurantIndustry = 4;

// A quantity a hair off a whole number (float noise from sums) shows as that whole number, since
// the cashier types it back into the sale.
std::string quantity_for_cashier(double value) {
  double nearest = std::round(value);
  // 2.9999999999 is within 1e-9 of 3 and shows as 3, while 2.5 goes on to `display_number`. An
  // infinite value also goes there, since its difference is NaN.
  if (std::fabs(value - nearest) < 1e-9) {
    // Casting a double outside the int64 range is undefined, so the ends are handled first. The
    // literal rounds up to 2^63, already one too large, hence `>=`.
    if (nearest >= 9223372036854775807.0)
      return std::to_string(std::numeric_limits<int64_t>::max());
    if (nearest <= -9223372036854775808.0)
      return std::to_string(std::numeric_limits<int64_t>::min());
    return std::to_string(static_cast<int64_t>(nearest));
  }
  return display_number(value);
}


}  // namespace

// `productId` wins when a line carries both spellings.
std::optional<std::string> sale_line_product_id(const Json& line) {
  if (auto id = json_field_str(line, "productId")) return std::string(*id);
  if (auto id = json_field_str(line, "product_id")) return std::string(*id);
  return std::nullopt;
}

ApiResponse stock_guard_refusal_response(const StockGuardFailure& refusal) {
  // Only this code means the stock is known to be short and answers 409; any other refusal answers
  // 503 and asks the cashier to try again.
  const bool insufficient = refusal.code == "ERR_INSUFFICIENT";
  std::string label(trim_unicode(refusal.product_name));
  if (label.empty()) label = "This item";

  std::string message;
  if (!insufficient) {
    message =
        label + " could not be confirmed with the other tills just now. Try again in a moment.";
  } else if (refusal.available <= 0) {
    message = label +
              " is out of stock at this branch \u2014 another till has just sold the last one. "
              "Remove it from the sale to continue.";
  } else {
    std::string available = quantity_for_cashier(refusal.available);
    message =
        "Only " + available + " of " + label +
        " left at this branch \u2014 another till has taken the rest. Reduce the quantity to " +
        available + " to continue.";
  }

  Json body = Json::object();
  // JSON has no NaN or infinity, so such a figure is sent as null.
  body["available"] = finite_or_null(refusal.available);
  body["error"] = insufficient ? "insufficient_stock" : "stock_guard_unavailable";
  body["message"] = message;
  body["productId"] = refusal.product_id;
  body["requested"] = finite_or_null(refusal.requested);
  body["runtime"] = "desktop-native";
  return json_response(insufficient ? 409 : 503, body);
}

std::vector<StatementEntry> sale_stock_statements(const ApiState& state,
                                                 const std::vector<Json>& lines) {
  std::vector<StatementEntry> statements;
  // A restaurant till's sales never move stock.
  if (lines.empty() || state.industry_code == kRestaurantIndustry) return statements;
  const std::string location_id = default_location_id(state);
  // Each line gets its own statement, so two lines of one product both count: from 5 in stock,
  // lines of 2 and 4 leave 3, then 0.
  for (const Json& line : lines) {
    if (!line.is_object()) continue;
    std::optional<std::string> product_id = sale_line_product_id(line);
    if (!product_id) continue;
    std::optional<double> quantity = json_field_f64(line, "quantity");
    // A negative quantity would raise the level, because the statement subtracts it.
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
  // With nothing to move, no transaction is opened and the catalog scope is left as it is.
  if (statements.empty()) return;
  (void)with_transaction(state.data_dir, statements);
  invalidate_document_scope(state.data_dir, "catalog");
}

std::optional<LanStockLine> read_lan_stock_line(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto product_id = json_field_str(value, "productId");
  auto location_id = json_field_str(value, "locationId");
  auto qty = value.find("qty");
  // Product, location and a numeric `qty` are required; a `qty` sent as text gives no line at all.
  // A missing `changeId` becomes empty text, and a hint that is not a number leaves the field at
  // its default.
  if (!product_id || !location_id || qty == value.end() || !qty->is_number()) return std::nullopt;

  LanStockLine line;
  line.product_id = std::string(*product_id);
  line.location_id = std::string(*location_id);
  line.qty = qty->get<double>();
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
      // Only an explicit boolean false drops a line. One without the member, or with null or the
      // text "false" in it, is kept, as is an entry that is not an object.
      if (restocked != line.end() && restocked->is_boolean() && !restocked->get<bool>()) continue;
    }
    kept.push_back(line);
  }
  return kept;
}

}  // namespace pos
