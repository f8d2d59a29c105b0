/*
 * Turns low stock levels of one location into stored open suggestions, and marks a suggestion as
 * dismissed. Generation settles the location, queries the low levels, then builds, normalizes and
 * stores one record per level, answering with those the store accepted. No transaction spans that
 * loop, so each suggestion stands or falls alone. Dismissal is a single update by id.
 */
#include "core/api_runtime/industry/reorder_suggestions.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/catalog/low_stock.h"
#include "core/api_runtime/catalog/stock_ledger.h"
#include "core/api_runtime/industry/record_normalizer.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr const char* kSuggestionsCollection = "reorderSuggestions";
constexpr const char* kReason = "Quantity is at or below reorder point";

// The gap to twice the reorder point, at least one unit.
double suggested_quantity(double quantity, double reorder_point) {
  // With a point of 10 and 4 in stock the gap is 16; a negative stock of -3 raises it to 23. As
  // low stock means at or below the point, the floor of 1 matters only for points under 1: 0 in
  // stock with a point of 0 still suggests 1.
  double gap = 2 * reorder_point - quantity;
  return gap > 1 ? gap : 1;
}

}  // namespace

ApiResponse generate_reorder_suggestions(const ApiState& state, const ApiRequest& request,
                                         const RouteArgs&) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> location = json_field_string(*body, "locationId");
  if (!location) {
    // The default location is looked up only when the body names none, so its failure cannot stop
    // a request that does.
    Result<std::string> fallback = default_location_id(state);
    if (!fallback.ok()) return error_response(fallback.error());
    location = std::move(*fallback);
  }
  // Every low level of the location whatever its tenant; a failed read suggests nothing.
  Result<std::vector<Json>> levels = query_rows_json(
      state.data_dir,
      "SELECT il.product_id AS product_id, il.quantity AS quantity, il.reorder_point AS "
      "reorder_point FROM inventory_levels il LEFT JOIN products p ON p.id = il.product_id WHERE "
      "il.location_id = ?1 AND " +
          std::string(kLowStockCondition),
      {*location});
  Json stored = Json::array();
  if (!levels.ok()) return json_list_response(201, stored);
  for (const Json& level : *levels) {
    const double quantity = stock_quantity(level, "quantity");
    // Rows come back with camelCase keys, so the reorder_point alias in the query is read as
    // reorderPoint. Renaming the alias would break this lookup.
    const double reorder_point = stock_quantity(level, "reorderPoint");
    Json suggestion = {
        {"locationId", *location},
        {"productId", std::string(json_field_str(level, "productId").value_or(""))},
        {"currentQuantity", finite_or_null(quantity)},
        {"reorderPoint", finite_or_null(reorder_point)},
        {"suggestedQuantity", finite_or_null(suggested_quantity(quantity, reorder_point))},
        {"status", "open"},
        {"reason", kReason},
    };
    // A metadata failure ends the whole request, unlike a refused row, and suggestions stored in
    // earlier rounds remain.
    Result<Json> record = build_row_metadata(std::move(suggestion), state);
    if (!record.ok()) return error_response(record.error());
    normalize_collection_record(state, kSuggestionsCollection, *record);
    // A suggestion the store refuses is left out of the answer, and the others still stored.
    if (upsert_industry_record(state, kSuggestionsCollection, *record).ok()) {
      stored.push_back(std::move(*record));
    }
  }
  return json_list_response(201, stored);
}

ApiResponse dismiss_reorder_suggestion(const ApiState& state, const ApiRequest&,
                                       const RouteArgs& args) {
  // The affected row count is not looked at, which is why an unknown id also gets 204. Dismissing
  // twice moves dismissed_at to the later time.
  Result<int64_t> dismissed = execute_sql(
      state.data_dir,
      "UPDATE reorder_suggestions SET status = 'dismissed', dismissed_at = ?1, updated_at = ?1 "
      "WHERE id = ?2",
      {now_iso8601(), args.param("id")});
  if (!dismissed.ok()) return store_refusal(dismissed.error(), "reorder_dismiss_failed");
  return empty_response(204);
}

}  // namespace pos
