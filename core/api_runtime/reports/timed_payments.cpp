#include "core/api_runtime/reports/timed_payments.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

// The filter over the orders aliased o, its time bounds on `time_column`; nothing when the
// tenant cannot be read.
std::optional<ReportFilter> filter_at(const ApiState& state, const ApiRequest& request,
                                      std::string_view time_column) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::nullopt;
  return report_filter_for(request, *tenant, "o.", time_column);
}

// A refund row: what a return paid back. A void's reversals are 'reversed' and belong to voided
// orders, which no sales figure counts.
constexpr const char* kRefundRow =
    " AND p.tenant_id = ?1 AND p.status = 'refunded' AND CAST(p.amount AS REAL) < 0";

}  // namespace

RefundTotals compute_refund_totals(const ApiState& state, const ApiRequest& request,
                                   std::string_view report) {
  RefundTotals totals;
  std::optional<ReportFilter> paid_back = filter_at(state, request, "p.created_at");
  if (!paid_back) return totals;
  std::vector<Json> rows = report_scan_rows(
      state, report, "payments",
      "SELECT COUNT(*) AS n, COALESCE(SUM(-CAST(p.amount AS REAL)), 0) AS amount FROM payments p "
      "JOIN orders o ON o.id = p.order_id AND o.tenant_id = p.tenant_id" +
          paid_back->sql + kRefundRow,
      paid_back->params);
  if (rows.empty()) return totals;
  totals.count = json_field_i64(rows.front(), "n").value_or(0);
  totals.amount = json_field_f64(rows.front(), "amount").value_or(0);
  if (totals.count == 0) return totals;

  // The tax sits on the return document written with the refund, at the same time.
  std::optional<ReportFilter> returned = filter_at(state, request, "r.created_at");
  if (!returned) return totals;
  rows = report_scan_rows(
      state, report, "returns",
      "SELECT COALESCE(SUM(CASE WHEN CAST(r.tax_amount AS REAL) <> 0 OR EXISTS (SELECT 1 FROM "
      "return_items ri WHERE ri.return_id = r.id) THEN CAST(r.tax_amount AS REAL) WHEN "
      "CAST(o.total_amount AS REAL) > 0 THEN CAST(r.total_amount AS REAL) * "
      "CAST(o.tax_amount AS REAL) / CAST(o.total_amount AS REAL) ELSE 0 END), 0) AS tax FROM "
      "returns r JOIN orders o ON o.id = r.original_order_id AND o.tenant_id = r.tenant_id" +
          returned->sql,
      returned->params);
  if (!rows.empty()) totals.tax = json_field_f64(rows.front(), "tax").value_or(0);
  return totals;
}

std::vector<Json> returned_stock(const ApiState& state, const ApiRequest& request,
                                 std::string_view report) {
  std::optional<ReportFilter> returned = filter_at(state, request, "r.created_at");
  if (!returned) return {};
  return report_rows(
      state, report, "return_items",
      "SELECT ri.product_id AS productId, COALESCE(SUM(CAST(ri.quantity AS REAL)), 0) AS "
      "quantity FROM return_items ri JOIN returns r ON r.id = ri.return_id AND r.tenant_id = "
      "ri.tenant_id JOIN orders o ON o.id = r.original_order_id AND o.tenant_id = r.tenant_id" +
          returned->sql + " AND ri.restocked = 1 GROUP BY ri.product_id ORDER BY ri.product_id",
      returned->params);
}

std::vector<Json> load_payments_in_window(const ApiState& state, const ApiRequest& request,
                                          std::string_view report) {
  std::optional<ReportFilter> moved = filter_at(state, request, "p.created_at");
  if (!moved) return {};
  // A failed payment took nothing; a reversed one belongs to a voided sale.
  std::vector<Json> rows = report_scan_rows(
      state, report, "payments",
      "SELECT p.order_id AS orderId, p.method AS method, p.amount AS amount, CASE WHEN p.id = "
      "(SELECT f.id FROM payments f WHERE f.order_id = p.order_id AND f.tenant_id = p.tenant_id "
      "AND CAST(f.amount AS REAL) > 0 ORDER BY f.rowid LIMIT 1) THEN o.tax_amount ELSE 0 END AS "
      "orderTax FROM payments p JOIN orders o ON o.id = p.order_id AND o.tenant_id = p.tenant_id" +
          moved->sql +
          " AND p.tenant_id = ?1 AND p.status NOT IN ('failed', 'reversed') ORDER BY p.rowid",
      moved->params);
  std::unordered_map<std::string, size_t> index;
  std::vector<Json> orders;
  for (Json& row : rows) {
    const std::string order_id = json_field_string(row, "orderId").value_or("");
    auto [slot, added] = index.try_emplace(order_id, orders.size());
    if (added) {
      orders.push_back(Json{{"id", order_id}, {"payments", Json::array()}, {"taxAmount", 0.0}});
    }
    Json& order = orders[slot->second];
    const double tax = json_field_f64(row, "orderTax").value_or(0);
    if (tax != 0) order["taxAmount"] = tax;
    order["payments"].push_back(
        Json{{"amount", std::move(row["amount"])}, {"method", std::move(row["method"])}});
  }
  return orders;
}

}  // namespace pos
