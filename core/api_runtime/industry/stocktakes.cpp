#include "core/api_runtime/industry/stocktakes.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/catalog/stock_ledger.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

constexpr const char* kStocktakes = "stocktakes";
constexpr const char* kStocktakeLines = "stocktakeLines";
constexpr const char* kPosted = "posted";
constexpr const char* kApproved = "approved";
constexpr const char* kCatalogScope = "catalog";
constexpr const char* kPostingNotes = "Stocktake variance posting";
constexpr const char* kPostingPermission = "inventory.stock_adjustment.approve";
constexpr const char* kNotApprovedMessage = "Stocktake must be approved before posting.";

// The quantities a line is posted with, refused before anything is stored when not finite.
Status check_line_amounts(const Json& line) {
  return check_amounts(line, {{"expectedQuantity", "expected quantity of the stocktake line"},
                              {"countedQuantity", "counted quantity of the stocktake line"},
                              {"unitCost", "unit cost of the stocktake line"}});
}

// The lines a create body carries; none when it has no `lines` array.
std::vector<Json> body_lines(const Json& body) {
  auto lines = body.is_object() ? body.find("lines") : body.end();
  if (!body.is_object() || lines == body.end() || !lines->is_array()) return {};
  return lines->get<std::vector<Json>>();
}

// The stocktake's own location as stored, else the till's default location.
Result<std::string> stocktake_location(const ApiState& state, const Json& stocktake) {
  if (std::optional<std::string_view> location = json_field_str(stocktake, "locationId")) {
    return std::string(*location);
  }
  return default_location_id(state);
}

// A new line of the stocktake from a request element (an empty object when it is not one): a new
// id whatever the element says, the stocktake and its location, and the line's variance.
Result<Json> build_stocktake_line(const ApiState& state, const Json& element,
                                  const std::string& stocktake_id, const std::string& location) {
  Result<Json> line = build_row_metadata(element, state);
  if (!line.ok()) return line;
  if (Status stamped = stamp_request_author(state, *line); !stamped.ok()) {
    return std::move(stamped).error();
  }
  (*line)["stocktakeId"] = stocktake_id;
  (*line)["locationId"] = location;
  compute_stocktake_line_variance(*line);
  return line;
}

// The signed-in user of the till's session, none when nobody is; a session document that cannot
// be read is the failure, never "nobody".
Result<std::optional<std::string>> acting_user_id(const ApiState& state) {
  Result<AuthStateFile> auth = load_auth_document(state.data_dir);
  if (!auth.ok()) return std::move(auth).error();
  std::optional<LocalUser> user = find_current_user(*auth);
  if (!user) return std::optional<std::string>();
  return std::optional<std::string>(user->id);
}

// What a posting reads before the store is held: documents cannot be read from inside.
struct Posting {
  std::string id;
  std::string tenant;
  std::string location;
  std::string number;
  std::optional<std::string> actor;
  std::string now;
};

// The posting on the held connection. Claiming the status first makes a second posting, however
// close behind, change nothing; the lines are read after the claim, so lines added before it are
// posted and none can be added between the read and the commit.
Status post_on(sqlite3* db, const Posting& posting) {
  Result<int64_t> claimed =
      execute_on(db,
                 "UPDATE stocktake_sessions SET status = 'posted', posted_at = ?1, updated_at = ?1 "
                 "WHERE id = ?2 AND status = 'approved'",
                 {posting.now, posting.id});
  if (!claimed.ok()) return store_write_refusal(claimed.error(), "stocktake_status_update_failed");
  if (*claimed == 0) return fail(409, "stocktake_not_approved", kNotApprovedMessage);
  Result<std::vector<Json>> lines = query_rows_on(
      db, "SELECT * FROM stocktake_lines WHERE stocktake_id = ?1 ORDER BY rowid", {posting.id});
  if (!lines.ok()) return store_write_refusal(lines.error(), "stocktake_inventory_update_failed");

  struct PostedLine {
    const Json* line;
    std::string product;
    std::string location;
  };
  std::vector<PostedLine> posted;
  for (const Json& line : *lines) {
    std::optional<std::string_view> product = json_field_str(line, "productId");
    if (!product) continue;
    std::string location(json_field_str(line, "locationId").value_or(posting.location));
    std::string product_id(*product);
    // The level becomes the count; a product id without a product row sets no level.
    Result<int64_t> level = execute_on(
        db,
        "INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, "
        "updated_at) SELECT ?1, ?2, ?3, id, ?4, ?5 FROM products WHERE id = ?6 "
        "ON CONFLICT(location_id, product_id) DO UPDATE SET quantity = excluded.quantity, "
        "updated_at = excluded.updated_at",
        {location + ":" + product_id, posting.tenant, location,
         stock_quantity_text(stock_quantity(line, "countedQuantity")), posting.now, product_id});
    if (!level.ok()) return store_write_refusal(level.error(), "stocktake_inventory_update_failed");
    if (*level > 0) posted.push_back({&line, std::move(product_id), std::move(location)});
  }

  for (const PostedLine& entry : posted) {
    const Json& line = *entry.line;
    std::optional<std::string_view> reason = json_field_str(line, "reason");
    StockMovement movement{posting.tenant,
                           entry.location,
                           entry.product,
                           StockMovementType::stocktake_variance,
                           stock_quantity_text(stock_quantity(line, "varianceQuantity")),
                           posting.number,
                           std::string(reason.value_or(kPostingNotes)),
                           posting.actor};
    StatementEntry ledger = stock_movement_statement(movement, posting.now);
    Result<int64_t> written = execute_on(db, ledger.sql, ledger.params);
    if (!written.ok()) {
      return store_write_refusal(written.error(), "stocktake_variance_transaction_failed");
    }
    if (std::optional<std::string_view> line_id = json_field_str(line, "id")) {
      // The stamp only records when the line was posted; the posting stands without it.
      (void)execute_on(db,
                       "UPDATE stocktake_lines SET posted_at = ?1, updated_at = ?1 WHERE id = ?2",
                       {posting.now, std::string(*line_id)});
    }
  }
  return {};
}

ApiResponse post_stocktake_counts(const ApiState& state, const std::string& id) {
  std::optional<Json> stocktake = find_record_by_id(state, kStocktakes, id);
  if (!stocktake) return empty_response(404);
  if (json_field_str(*stocktake, "status") != kApproved) {
    return error_response(409, "stocktake_not_approved", kNotApprovedMessage);
  }
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::string> location = stocktake_location(state, *stocktake);
  if (!location.ok()) return error_response(location.error());
  Result<std::optional<std::string>> actor = acting_user_id(state);
  if (!actor.ok()) return error_response(actor.error());
  Posting posting{id,
                  std::move(*tenant),
                  std::move(*location),
                  std::string(json_field_str(*stocktake, "stocktakeNumber").value_or("")),
                  std::move(*actor),
                  now_iso8601()};

  Status posted =
      in_store_transaction(state.data_dir, [&](sqlite3* db) { return post_on(db, posting); });
  if (!posted.ok()) return error_response(posted.error(), "stocktake_status_update_failed");
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return record_or_404_response(state, kStocktakes, id);
}

}  // namespace

void compute_stocktake_line_variance(Json& line) {
  const double expected = stock_quantity(line, "expectedQuantity");
  const double counted = stock_quantity(line, "countedQuantity");
  const double unit_cost = stock_quantity(line, "unitCost");
  const double variance = counted - expected;
  line["varianceQuantity"] = finite_or_null(variance);
  line["varianceValue"] = finite_or_null(variance * unit_cost);
}

ApiResponse create_stocktake(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::vector<Json> lines = body_lines(*body);
  for (const Json& line : lines) {
    if (Status amounts = check_line_amounts(line); !amounts.ok()) {
      return error_response(amounts.error());
    }
  }
  ApiResponse created = create_collection_record(state, kStocktakes, request);
  if (created.status != 201) return created;
  const Json answer = Json::parse(created.body, nullptr, false);
  std::optional<std::string_view> created_id = json_field_str(answer, "id");
  if (!created_id) return created;
  const std::string id(*created_id);

  // The location as stored (trimmed, or the default the writer filled in).
  std::optional<Json> stored = find_record_by_id(state, kStocktakes, id);
  Result<std::string> location = stocktake_location(state, stored.value_or(Json::object()));
  if (!location.ok()) return error_response(location.error());
  for (const Json& element : lines) {
    Result<Json> line = build_stocktake_line(state, element, id, *location);
    // A line the store refuses is left out; the stocktake and the other lines stay.
    if (line.ok()) (void)upsert_industry_record(state, kStocktakeLines, *line);
  }
  return record_or_404_response(state, kStocktakes, id);
}

ApiResponse save_stocktake_lines(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args) {
  const std::string& id = args.param("id");
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<Json> stocktake = find_record_by_id(state, kStocktakes, id);
  if (!stocktake) return empty_response(404);
  if (Status amounts = check_line_amounts(*body); !amounts.ok()) {
    return error_response(amounts.error());
  }
  Result<std::string> location = stocktake_location(state, *stocktake);
  if (!location.ok()) return error_response(location.error());
  Result<Json> line = build_stocktake_line(state, *body, id, *location);
  if (!line.ok()) return error_response(line.error());
  Status written = upsert_industry_record(state, kStocktakeLines, *line);
  if (!written.ok()) return store_refusal(written.error(), "stocktake_line_write_failed");
  return change_stocktake_status(state, id, "counting");
}

ApiResponse post_stocktake(const ApiState& state, const ApiRequest& request,
                           const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::string status = json_field_string(*body, "status").value_or("submitted");
  // Setting "posted" here posts the stocktake, which only a user who may approve stock
  // adjustments does, as through the posting route.
  if (status == kPosted) {
    if (Status allowed = require_permission(state, kPostingPermission); !allowed.ok()) {
      return error_response(allowed.error());
    }
  }
  return change_stocktake_status(state, args.param("id"), status);
}

ApiResponse fixed_stocktake_status(const ApiState& state, const ApiRequest&,
                                   const RouteArgs& args) {
  return change_stocktake_status(state, args.param("id"), args.arg);
}

ApiResponse change_stocktake_status(const ApiState& state, const std::string& id,
                                    const std::string& status) {
  if (status == kPosted) return post_stocktake_counts(state, id);
  Result<int64_t> updated = execute_sql(
      state.data_dir, "UPDATE stocktake_sessions SET status = ?1, updated_at = ?2 WHERE id = ?3",
      {status, now_iso8601(), id});
  if (!updated.ok()) return store_refusal(updated.error(), "stocktake_status_update_failed");
  return record_or_404_response(state, kStocktakes, id);
}

}  // namespace pos
