/*
 * Reads a register's orders and one order's returns from the local store and answers them as JSON
 * lists. Both order lists bound the requested limit, select the order rows and hand them to one
 * shared step, which loads lines and payments for the whole page, attaches the line modifiers and
 * builds a view of each order. For a blind counter that step then blanks the tender amounts. A
 * failed row read counts as no rows.
 */
#include "core/api_runtime/orders/order_lists.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/orders/line_modifiers.h"
#include "core/api_runtime/orders/order_view.h"
#include "core/api_runtime/payments/register_blind_count.h"
#include "core/api_runtime/payments/register_session_summary.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"

namespace pos {
namespace {

// `fallback` stands in for an absent or unreadable limit and `most` caps a larger one: under {50,
// 500}, "abc" gives 50, "0" gives 1 and "900" gives 500.
struct LimitRule {
  uint64_t fallback;
  uint64_t most;
};
constexpr LimitRule kOrderListLimit{50, 500};
constexpr LimitRule kOpenOrderLimit{100, 200};

// Digits with an optional leading "+"; anything else (a sign "-", a blank, a value beyond 64
// bits) counts as absent. The number is written into the statement, never the request's text.
uint64_t list_limit(const ApiRequest& request, LimitRule rule) {
  std::optional<std::string> text = query_param(request, "limit");
  std::optional<uint64_t> value = text ? parse_unsigned_number_text(*text) : std::nullopt;
  if (!value) return rule.fallback;
  if (*value == 0) return 1;
  return *value > rule.most ? rule.most : *value;
}

// Callers cannot tell a failed read from one that found nothing; both come back as an empty
// vector.
std::vector<Json> rows_or_none(const std::filesystem::path& scope_dir, const std::string& sql,
                               const std::vector<std::string>& params) {
  auto rows = query_rows_json(scope_dir, sql, params);
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

// Rows keep their statement's order inside each group, so the ORDER BY of the query still decides
// how lines and payments are listed. A row whose `orderId` is not a text is dropped.
std::map<std::string, Json> group_by_order(std::vector<Json> rows) {
  std::map<std::string, Json> groups;
  for (Json& row : rows) {
    auto order_id = json_field_str(row, "orderId");
    if (!order_id) continue;
    Json& group = groups[std::string(*order_id)];
    if (group.is_null()) group = Json::array();
    group.push_back(std::move(row));
  }
  return groups;
}

// Whether money is hidden is settled first: if that cannot be read, the answer is an error rather
// than a list that might show the amounts. Lines, payments and modifiers have to be on the orders
// before the loop, because each order is moved into its view there.
ApiResponse order_views(const ApiState& state, const std::string& register_id,
                        std::vector<Json> orders) {
  Result<bool> hidden = hides_register_money(state, register_id);
  if (!hidden.ok()) return error_response(hidden.error());
  load_payments_for_orders(state.data_dir, orders);
  attach_orders_line_modifiers(state, orders);
  Json views = Json::array();
  for (Json& order : orders) {
    Json view = build_order_view(state, std::move(order));
    if (*hidden) leave_out_tender_amounts(view);
    views.push_back(std::move(view));
  }
  return json_list_response(200, views);
}

}  // namespace

// The receipt is erased even when the view has no `payments` array.
void leave_out_tender_amounts(Json& view) {
  if (auto payments = view.find("payments"); payments != view.end() && payments->is_array()) {
    for (Json& tender : *payments) {
      if (!tender.is_object()) continue;
      // The three keys are set to null even where a tender lacked them, so blanked tenders all
      // have the same shape.
      for (const char* key : {"amount", "amountPaid", "changeAmount"}) tender[key] = nullptr;
    }
  }
  view.erase("printReceipt");
}

// The tenant test belongs to the ON clause: in the WHERE it would drop the very lines the LEFT
// JOIN keeps. The catalog name has its own alias, so it stands beside the line's stored
// `product_name`.
std::string order_lines_statement(size_t order_count) {
  // A LEFT JOIN keeps a line whose product was deleted (or lives in another tenant).
  return "SELECT oi.*, p.name AS catalog_product_name, p.sku AS sku FROM order_items oi LEFT JOIN "
         "products p ON p.id = oi.product_id AND p.tenant_id = oi.tenant_id WHERE oi.order_id IN (" +
         sql_placeholder_list(order_count) + ") ORDER BY oi.rowid";
}

std::string order_payments_statement(size_t order_count) {
  return "SELECT * FROM payments WHERE order_id IN (" + sql_placeholder_list(order_count) + ") ORDER BY rowid";
}

void load_payments_for_orders(const std::filesystem::path& scope_dir, std::vector<Json>& orders) {
  std::vector<std::string> ids;
  for (const Json& order : orders) {
    auto id = json_field_str(order, "id");
    if (!id) continue;
    ids.emplace_back(*id);
  }
  // Without a single text id there is nothing to query, and the orders stay as they came, with no
  // `items` or `payments` set.
  if (ids.empty()) return;
  std::map<std::string, Json> lines =
      group_by_order(rows_or_none(scope_dir, order_lines_statement(ids.size()), ids));
  std::map<std::string, Json> payments =
      group_by_order(rows_or_none(scope_dir, order_payments_statement(ids.size()), ids));

  for (Json& order : orders) {
    auto id = json_field_str(order, "id");
    if (!id) continue;
    const std::string key(*id);
    auto found_lines = lines.find(key);
    auto found_payments = payments.find(key);
    // The rows are moved out of their group, so each order id is expected once in the list.
    order["items"] = found_lines != lines.end() ? std::move(found_lines->second) : Json::array();
    order["payments"] =
        found_payments != payments.end() ? std::move(found_payments->second) : Json::array();
  }
}

ApiResponse list_orders(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  const uint64_t limit = list_limit(request, kOrderListLimit);
  Result<std::string> tenant = current_tenant_id(state);
  // An unknown tenant is answered as an empty list with status 200, not as an error.
  if (!tenant.ok()) return json_list_response(200, Json::array());

  std::string sql = "SELECT * FROM orders WHERE tenant_id = ?1 AND register_id = ?2";
  std::vector<std::string> params = {*tenant, args.param("registerId")};
  // Each bound is pushed before its placeholder is written, so the vector's size is its number:
  // with both dates they are ?3 and ?4, with `endDate` alone it is ?3. Both ends are inclusive.
  if (std::optional<std::string> start = query_param(request, "startDate")) {
    params.push_back(stored_time_bound(*start));
    sql += " AND created_at >= ?" + std::to_string(params.size());
  }
  if (std::optional<std::string> end = query_param(request, "endDate")) {
    params.push_back(stored_time_bound(*end));
    sql += " AND created_at <= ?" + std::to_string(params.size());
  }
  sql += " ORDER BY created_at DESC, rowid DESC LIMIT " + std::to_string(limit);
  return order_views(state, args.param("registerId"), rows_or_none(state.data_dir, sql, params));
}

// A missing limit gives 100 orders and "300" gives 200. Sharing `order_views` keeps the
// blind-count rule the same as in `list_orders`.
ApiResponse list_open_register_orders(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs& args) {
  const uint64_t limit = list_limit(request, kOpenOrderLimit);
  const std::string& register_id = args.param("registerId");
  return order_views(state, register_id,
                     rows_or_none(state.data_dir,
                                  "SELECT * FROM orders WHERE register_id = ?1 AND status = 0 "
                                  "ORDER BY created_at DESC, rowid DESC LIMIT " +
                                      std::to_string(limit),
                                  {register_id}));
}

// The rows go out as read, without a view built. The statement sets no order, so callers should
// not rely on one.
ApiResponse list_order_returns(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  return json_list_response(
      200, Json(rows_or_none(state.data_dir, "SELECT * FROM returns WHERE original_order_id = ?1",
                             {args.param("orderId")})));
}

}  // namespace pos
