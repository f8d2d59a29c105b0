/*
 * Changes stock level rows with SQL and picks batches. The bulk save writes no level itself: for
 * each change it builds requests and calls update_product and then adjust_inventory, which moves
 * the level first and adds the ledger row afterwards. Restocking is split between a builder that
 * only returns statements and a runner that finds the default location and executes them.
 * Adjustments and restocks drop the cached "catalog" once their level statements have run.
 */
#include "core/api_runtime/catalog/stock_levels.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/catalog/product_list.h"
#include "core/api_runtime/catalog/products.h"
#include "core/api_runtime/catalog/stock_ledger.h"
#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr const char* kCatalogScope = "catalog";
// Stands as the reference on the ledger rows of bulk saves too, because those go through
// adjust_inventory.
constexpr const char* kAdjustmentReference = "desktop-adjustment";
constexpr const char* kBulkSaveReason = "Inventory bulk data-entry update";

ApiResponse product_id_required() {
  return error_response(400, "product_id_required", "productId is required.");
}

// An order line's product: `productId` when it is a text, else `product_id` (new lines carry the
// first, stored order item rows the second). Untrimmed: stored ids match exactly.
}  // namespace

ApiResponse adjust_inventory(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args) {
  const std::string& location_id = args.param("locationId");
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  std::optional<std::string> product_id = json_field_string(body, "productId");
  if (!body.is_object() || !product_id) return product_id_required();

  // An adjustment moves stock: one without a readable change, or of nothing, is refused.
  constexpr const char* kDeltaField = "quantity change of the stock adjustment";
  Result<std::optional<double>> read_delta = read_amount(body, "quantityDelta", kDeltaField);
  if (!read_delta.ok()) return error_response(read_delta.error());
  // The Result tells whether the value was acceptable, the optional inside it whether there was a
  // number at all. Both must be unwrapped before the change can be compared with 0.
  if (!*read_delta) return error_response(invalid_amount(kDeltaField));
  if (**read_delta == 0) return error_response(invalid_amount(kDeltaField, "must not be 0"));
  const double quantity_delta = **read_delta;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // The ledger names whoever is signed in; a body's `createdBy` names nobody.
  Result<std::string> author = signed_in_user_id(state, "");
  if (!author.ok()) return error_response(author.error());
  // One text serves the level update and the ledger row, so both record the same change.
  std::string delta = stock_quantity_text(quantity_delta);
  std::string now = now_iso8601();
  // One statement for the read-modify-write, so concurrent adjustments of a level add up. A count
  // taken off never leaves less than nothing on the shelf; one added is always taken.
  const bool takes = quantity_delta < 0;
  // With 5 on the shelf, a change of -3 matches the row and leaves 2. A change of -7 makes the
  // guard "-2 >= 0" false, so no row is updated and the count comes back as 0.
  Result<int64_t> updated = execute_sql(
      state.data_dir,
      std::string("UPDATE inventory_levels SET quantity = quantity + ?1, updated_at = ?2 "
                  "WHERE location_id = ?3 AND product_id = ?4") +
          (takes ? " AND quantity + ?1 >= 0" : ""),
      {delta, now, location_id, *product_id});
  if (!updated.ok()) return store_refusal(updated.error(), "inventory_adjustment_failed");

  // Read after the update, because the row is the answer and also explains a count of 0: without a
  // row the item is unknown (404), with one the guard held the change back (409).
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM inventory_levels WHERE location_id = ?1 AND product_id = ?2 LIMIT 1",
      {location_id, *product_id});
  if (!rows.ok() || rows->empty()) {
    return error_response(404, "inventory_item_not_found", "Inventory item not found.");
  }
  Json level = std::move(rows->front());
  if (*updated == 0) {
    const std::string held = display_number(stock_quantity(level, "quantity"));
    return error_response(409, "insufficient_stock",
                          "The location holds " + held + ", fewer than the " +
                              display_number(-quantity_delta) + " the adjustment takes off.");
  }
  level["stockQuantity"] = finite_or_null(stock_quantity(level, "quantity"));
  invalidate_document_scope(state.data_dir, kCatalogScope);

  // An empty user id is stored as an absent author, not as an empty text.
  StockMovement movement{*tenant, location_id, *product_id,
                         StockMovementType::manual_adjustment, delta, kAdjustmentReference,
                         std::nullopt,
                         author->empty() ? std::nullopt : std::optional<std::string>(*author)};
  // The bulk save sends its text as `reason`, so that key is looked at first.
  movement.notes = json_field_string(body, "reason");
  if (!movement.notes) movement.notes = json_field_string(body, "adjustmentReason");
  StatementEntry ledger = stock_movement_statement(movement, now);
  // The level has moved; a ledger row the store refuses must not turn that into a failure.
  (void)execute_sql(state.data_dir, ledger.sql, ledger.params);
  return json_response(200, level);
}

ApiResponse bulk_save_location_stock(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args) {
  const std::string& location_id = args.param("locationId");
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  // `find` is called only on an object. For any other body the iterator is the end one, and the
  // check below tests is_object first, so it is never dereferenced.
  auto changes = body.is_object() ? body.find("changes") : body.end();
  if (!body.is_object() || changes == body.end() || !changes->is_array()) {
    return error_response(400, "invalid_body", "changes is required.");
  }

  for (const Json& change : *changes) {
    std::optional<std::string> product_id = json_field_string(change, "productId");
    if (!change.is_object() || !product_id) return product_id_required();

    // Read before the product is saved, so a refused quantity also keeps this change's product
    // details from being stored.
    Result<std::optional<double>> delta =
        read_amount(change, "quantityDelta", "quantity change of the stock adjustment");
    if (!delta.ok()) return error_response(delta.error());
    if (auto product = change.find("product"); product != change.end() && product->is_object()) {
      // Saving a product's details with its count is a change of the catalog.
      if (Status allowed = require_permission(state, "inventory.manage"); !allowed.ok()) {
        return error_response(allowed.error());
      }
      // The nested product object becomes the body text of a request, the form in which
      // update_product takes its input.
      ApiRequest put{"PUT", "/api/products/" + *product_id, {}, product->dump()};
      ApiResponse updated = update_product(state, *product_id, put);
      if (updated.status >= 400) return updated;
    }

    // A change may carry product details alone, so a missing quantity or one of 0 is passed over
    // here. adjust_inventory would answer 400 to either and end the whole save.
    if (!*delta || **delta == 0.0) continue;
    Json adjustment = {
        {"productId", *product_id},
        {"quantityDelta", **delta},
        {"reason", json_field_string(change, "adjustmentReason").value_or(kBulkSaveReason)},
    };
    ApiRequest post{"POST", "/api/inventory/location/" + location_id + "/adjust", {},
                    adjustment.dump()};
    RouteArgs adjust_args;
    // adjust_inventory takes the location from these arguments, not from the path built above, so
    // the parameter must be set under this exact name.
    adjust_args.params.emplace_back("locationId", location_id);
    ApiResponse adjusted = adjust_inventory(state, post, adjust_args);
    if (adjusted.status >= 400) return adjusted;
  }
  // Queried after the loop, so the rows show the stock with every change applied.
  return json_list_response(200, Json(query_product_rows(state, location_id, request)));
}

ApiResponse release_inventory_reservation(const ApiState& state, const ApiRequest&,
                                          const RouteArgs& args) {
  std::string now = now_iso8601();
  // ?1 is bound once and used twice, which gives the release time and the update time the same
  // value.
  Result<int64_t> released = execute_sql(
      state.data_dir,
      "UPDATE inventory_reservations SET status='released', released_at=?1, updated_at=?1 "
      "WHERE id=?2",
      {now, args.param("id")});
  if (!released.ok()) return store_refusal(released.error(), "reservation_release_failed");
  return empty_response(204);
}

ApiResponse pick_batch_fefo(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  // A body that is not JSON names no product, like one without `productId`.
  Result<Json> parsed = parse_json_body(request);
  // Points into `parsed`, which therefore has to stay alive and unchanged as long as `body` is
  // used.
  const Json* body = parsed.ok() ? &*parsed : nullptr;
  std::optional<std::string> product_id =
      body != nullptr ? json_field_string(*body, "productId") : std::nullopt;
  if (!product_id) return empty_response(404);
  // Batches with the same expiry date come in rowid order, so repeated picks name the same one.
  // The batch is only read: nothing is reserved or taken off it.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM product_batches WHERE product_id = ?1 AND status != 5 "
      "ORDER BY expiry_date ASC, rowid ASC LIMIT 1",
      {*product_id});
  if (!rows.ok() || rows->empty()) return empty_response(404);
  return json_response(200, rows->front());
}

std::vector<StatementEntry> build_restock_statements(const std::string& location_id,
                                                     int64_t industry_code,
                                                     const std::vector<Json>& lines) {
  std::vector<StatementEntry> statements;
  // Checked here as well as in restock_order_items, because callers with their own transaction
  // come straight to this builder.
  if (!sales_move_stock(industry_code)) return statements;
  for (const Json& line : lines) {
    if (!line.is_object()) continue;
    std::optional<std::string> product_id = sale_line_product_id(line);
    if (!product_id) continue;
    double quantity = stock_quantity(line, "quantity");
    // The negated comparison also passes over a quantity that is not a number, which `quantity <=
    // 0.0` would let through.
    if (!(quantity > 0.0)) continue;
    // Two lines of one product give two statements, and they add up because each adds to the
    // stored quantity. The time is in milliseconds since 1970: 2440587.5 is the Julian day on
    // which that year began, so noon of its first day gives 0.5 * 86400000 = 43200000.
    statements.push_back(StatementEntry{
        "UPDATE inventory_levels SET quantity = quantity + ?1, "
        "updated_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) "
        "WHERE location_id = ?2 AND product_id = ?3",
        {stock_quantity_text(quantity), location_id, *product_id}});
  }
  return statements;
}

void restock_order_items(const ApiState& state, const std::vector<Json>& lines) {
  // Tested before the location lookup, so an order with nothing to put back does not query for
  // one.
  if (lines.empty() || !sales_move_stock(state.industry_code)) return;
  // An unreadable location puts nothing back, as a failed line does: never at a guessed one.
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return;
  std::vector<StatementEntry> statements =
      build_restock_statements(*location, state.industry_code, lines);
  // Each statement runs on its own, so a line that fails does not hold back the ones after it.
  for (const StatementEntry& statement : statements) {
    (void)execute_sql(state.data_dir, statement.sql, statement.params);
  }
  if (!statements.empty()) invalidate_document_scope(state.data_dir, kCatalogScope);
}

}  // namespace pos
