#include "core/api_runtime/orders/order_void.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/stock_levels.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_lock.h"
#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/api_runtime/request_context.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

bool store_keeps_returns_on(sqlite3* db) {
  Result<std::vector<Json>> tables = query_rows_on(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'return_items'", {});
  return !tables.ok() || !tables->empty();
}

// The sold lines less what returns already took back, product by product in line order: a
// return put its goods back in stock or wrote them off, and the void must not count them again.
std::vector<Json> still_out(std::vector<Json> lines, const std::vector<Json>& returned) {
  std::map<std::string, double> back;
  for (const Json& row : returned) {
    std::optional<std::string> product_id = sale_line_product_id(row);
    if (product_id) back[*product_id] += json_field_f64(row, "quantity").value_or(0.0);
  }
  for (Json& line : lines) {
    std::optional<std::string> product_id = sale_line_product_id(line);
    if (!product_id || !line.is_object()) continue;
    double& left = back[*product_id];
    const double sold = json_field_f64(line, "quantity").value_or(0.0);
    if (!(left > 0) || !(sold > 0)) continue;
    const double taken = std::min(left, sold);
    line["quantity"] = sold - taken;
    left -= taken;
  }
  return lines;
}

}  // namespace

std::string choose_void_reason(const ApiRequest& request, const Json& body) {
  if (std::optional<std::string> reason = query_param(request, "reason")) return *reason;
  if (std::optional<std::string> reason = json_field_string(body, "voidReason")) return *reason;
  if (std::optional<std::string> reason = json_field_string(body, "reason")) return *reason;
  return "Manual void";
}

ApiResponse void_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  const Json body = parsed.ok() && parsed->is_object() ? std::move(*parsed) : Json::object();
  const std::string reason = choose_void_reason(request, body);
  const std::string& order_id = args.param("id");
  const std::string now = now_iso8601();
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return error_response(location.error());
  const std::string& location_id = *location;

  OrderLock held = lock_order(state, order_id);
  // The status that decides the restock is read in the same transaction that sets status 2, so
  // of two voids of a paid order only the first sees it paid and puts its stock back.
  Result<size_t> restocked = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<size_t> {
    Result<std::vector<Json>> status =
        query_rows_on(db, "SELECT status FROM orders WHERE id = ?1", {order_id});
    if (!status.ok()) return std::move(status).error();
    const bool was_paid = !status->empty() && order_status_code(status->front()) == kOrderPaid;

    Result<int64_t> voided =
        execute_on(db, "UPDATE orders SET status=2, void_reason=?1, updated_at=?2 WHERE id=?3",
                   {reason, now, order_id});
    if (!voided.ok()) return std::move(voided).error();
    if (!was_paid) return size_t{0};

    Result<std::vector<Json>> lines =
        query_rows_on(db, "SELECT * FROM order_items WHERE order_id = ?1", {order_id});
    if (!lines.ok()) return std::move(lines).error();
    Result<std::vector<Json>> returned = query_rows_on(
        db,
        "SELECT ri.product_id AS product_id, SUM(ri.quantity) AS quantity FROM return_items ri "
        "JOIN returns r ON r.id = ri.return_id WHERE r.original_order_id = ?1 GROUP BY "
        "ri.product_id",
        {order_id});
    // Industries without returns have no such tables: nothing came back.
    if (!returned.ok() && store_keeps_returns_on(db)) return std::move(returned).error();
    std::vector<StatementEntry> statements = build_restock_statements(
        location_id, state.industry_code,
        still_out(std::move(*lines), returned.ok() ? *returned : std::vector<Json>{}));
    for (const StatementEntry& statement : statements) {
      if (Result<int64_t> ran = execute_on(db, statement.sql, statement.params); !ran.ok()) {
        return std::move(ran).error();
      }
    }
    return statements.size();
  });
  if (!restocked.ok()) {
    return error_response(store_write_refusal(restocked.error(), "order_void_failed"));
  }
  if (*restocked > 0) invalidate_document_scope(state.data_dir, "catalog");
  return empty_response(204);
}

}  // namespace pos
