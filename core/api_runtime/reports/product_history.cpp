/*
 * Builds and runs two newest-first listings, one of sold lines and one of stock movements. Each
 * statement function starts from a fixed SELECT that already has a WHERE clause, lets
 * append_predicates add the optional tests with their bound values, and finishes with the ordering
 * and row limit. The handlers pass the text and parameters to report_rows. Receipt rows are then
 * reshaped with defaults for missing members, while movement rows go out as they were read.
 */
#include "core/api_runtime/reports/product_history.h"

#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

constexpr int64_t kDefaultReceiptsLimit = 200;

// The test text ends in a bare "?", to which append_predicates joins the parameter's number.
struct OptionalPredicate {
  const char* param;
  const char* test;
};

// Appends, for each parameter present in the table's order, its value and its test with the
// placeholder numbered by presence; `from` and `to` as the store compares a stored time.
void append_predicates(const ApiRequest& request, std::span<const OptionalPredicate> predicates,
                       ReportStatement& statement) {
  for (const OptionalPredicate& predicate : predicates) {
    std::optional<std::string> value = query_param(request, predicate.param);
    if (!value) continue;
    const std::string_view name = predicate.param;
    // The push must come before the number is taken, since the new size is the 1-based position of
    // this value. With only from and to sent they become ?1 and ?2; with productId as well, from
    // becomes ?2 and to ?3.
    statement.params.push_back(name == "from" || name == "to" ? stored_time_bound(*value)
                                                              : std::move(*value));
    statement.sql += predicate.test + std::to_string(statement.params.size());
  }
}

// A member that is absent, null or not a string reads as empty text, so the client gets a string
// in each of these fields.
std::string text_member(const Json& row, const char* key) {
  const Json* member = row.is_object() && row.contains(key) ? &row[key] : nullptr;
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

int64_t product_receipts_limit(std::optional<std::string_view> text) {
  // A negative number does not parse as unsigned and falls back to the default, so it cannot reach
  // the statement, where SQL stores such as SQLite take a negative LIMIT as no limit. A sent 0 is
  // kept and lists nothing.
  std::optional<uint64_t> value = text ? parse_unsigned_number_text(*text) : std::nullopt;
  if (!value) return kDefaultReceiptsLimit;
  // The store reads a LIMIT past the signed range as a real and refuses it, which would turn a
  // request for every line into none.
  constexpr auto kSignedMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // For example, 9223372036854775808 is lowered by one to the largest signed value; a plain cast
  // would make it negative.
  return static_cast<int64_t>(*value > kSignedMax ? kSignedMax : *value);
}

// The products join is a left join so that a line whose product row is gone is still listed. The
// name stored on the line wins over the product's present name, unless it is empty.
// product_receipt_row later reads these columns under camelCase keys.
ReportStatement product_receipts_statement(const ApiRequest& request) {
  ReportStatement statement{
      "SELECT o.id AS order_id, o.receipt_number, o.created_at, oi.product_id, "
      "coalesce(nullif(oi.product_name, ''), p.name, 'Unnamed item') AS product_name, "
      "oi.quantity, oi.unit_price, oi.line_total FROM order_items oi JOIN orders o ON o.id = "
      "oi.order_id LEFT JOIN products p ON p.id = oi.product_id AND p.tenant_id = oi.tenant_id "
      "WHERE o.status = 1",
      {}};
  static constexpr OptionalPredicate kPredicates[] = {{"productId", " AND oi.product_id = ?"},
                                                      {"from", " AND o.created_at >= ?"},
                                                      {"to", " AND o.created_at <= ?"}};
  const int64_t limit = product_receipts_limit(query_param(request, "limit"));
  append_predicates(request, kPredicates, statement);
  // A number this function wrote, so it can sit in the statement text.
  statement.sql += " ORDER BY o.created_at DESC, oi.rowid DESC LIMIT " + std::to_string(limit);
  return statement;
}

ReportStatement inventory_movements_statement(const ApiRequest& request) {
  // The condition 1 = 1 is there so that each optional test can start with AND, whichever of them
  // are present.
  ReportStatement statement{
      "SELECT it.id, it.product_id, coalesce(nullif(p.name, ''), it.product_id, 'Unknown "
      "product') AS product_name, p.sku AS sku, it.location_id, it.type, it.quantity_change, "
      "it.reference, it.notes, it.created_at, it.created_by FROM inventory_transactions it LEFT "
      "JOIN products p ON p.id = it.product_id AND p.tenant_id = it.tenant_id WHERE 1 = 1",
      {}};
  static constexpr OptionalPredicate kPredicates[] = {{"locationId", " AND it.location_id = ?"},
                                                      {"from", " AND it.created_at >= ?"},
                                                      {"to", " AND it.created_at <= ?"}};
  append_predicates(request, kPredicates, statement);
  // The cap is fixed and no limit parameter is read; reaching movements older than the newest 1000
  // takes a narrower time range or a location.
  statement.sql += " ORDER BY it.created_at DESC, it.rowid DESC LIMIT 1000";
  return statement;
}

// Defaults apply to missing or unreadable members only: a quantity of 0 stays 0, and an empty
// product name that is a string is kept.
Json product_receipt_row(const Json& row) {
  const Json* name = row.is_object() && row.contains("productName") ? &row["productName"] : nullptr;
  return Json{{"createdAt", text_member(row, "createdAt")},
              {"lineTotal", finite_or_null(json_field_f64(row, "lineTotal").value_or(0.0))},
              {"orderId", text_member(row, "orderId")},
              {"productId", text_member(row, "productId")},
              {"productName", name && name->is_string() ? *name : Json("Unnamed item")},
              {"quantity", finite_or_null(json_field_f64(row, "quantity").value_or(1.0))},
              {"receiptNumber", text_member(row, "receiptNumber")},
              {"unitPrice", finite_or_null(json_field_f64(row, "unitPrice").value_or(0.0))}};
}

ApiResponse get_product_sales_history(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs&) {
  const ReportStatement statement = product_receipts_statement(request);
  Json list = Json::array();
  for (const Json& row :
       report_rows(state, "product-receipts", "order_items", statement.sql, statement.params)) {
    list.push_back(product_receipt_row(row));
  }
  return json_list_response(200, std::move(list));
}

ApiResponse get_inventory_movements_report(const ApiState& state, const ApiRequest& request,
                                           const RouteArgs&) {
  // These rows get no defaults, so a product without an SKU, for instance, is not given a
  // substitute text here.
  const ReportStatement statement = inventory_movements_statement(request);
  return json_list_response(
      200, Json(report_rows(state, "inventory-movements", "inventory_transactions", statement.sql,
                            statement.params)));
}

}  // namespace pos
