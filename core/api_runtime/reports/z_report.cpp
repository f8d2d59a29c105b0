#include "core/api_runtime/reports/z_report.h"

#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/drawer_takings.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

constexpr const char* kReport = "z-report";
// Sorts after every stored time text.
constexpr const char* kAfterEveryTime = "9999-12-31T23:59:59Z";

// Appends the report's time bounds as tests of `column`, numbered after `params`.
void append_time_bounds(const ApiRequest& request, std::string_view column, std::string& sql,
                        std::vector<std::string>& params) {
  if (std::optional<std::string> from = query_param(request, "from")) {
    params.push_back(stored_time_bound(*from));
    sql += " AND " + std::string(column) + " >= ?" + std::to_string(params.size());
  }
  if (std::optional<std::string> to = query_param(request, "to")) {
    params.push_back(stored_time_bound(*to));
    sql += " AND " + std::string(column) + " <= ?" + std::to_string(params.size());
  }
}

// The cash put into and taken out of the register's drawer in the report's window, oldest first,
// each as the session summary lists it.
Json cash_movements(const ApiState& state, const ApiRequest& request, const std::string& tenant,
                    const std::string& register_id) {
  std::vector<std::string> params{tenant, register_id};
  std::string sql =
      "SELECT m.id, m.session_id, m.type, m.amount, m.reason, m.created_at FROM cash_movements m "
      "JOIN register_sessions s ON s.id = m.session_id WHERE m.tenant_id = ?1 AND "
      "s.register_id = ?2";
  append_time_bounds(request, "m.created_at", sql, params);
  sql += " ORDER BY m.created_at ASC, m.rowid ASC";
  Json movements = Json::array();
  for (const Json& row : report_rows(state, kReport, "cash_movements", sql, params)) {
    movements.push_back(
        Json{{"amount", money_json(json_field_f64(row, "amount").value_or(0))},
             {"createdAt", std::string(json_field_str(row, "createdAt").value_or(""))},
             {"id", std::string(json_field_str(row, "id").value_or(""))},
             {"reason", std::string(json_field_str(row, "reason").value_or(""))},
             {"sessionId", std::string(json_field_str(row, "sessionId").value_or(""))},
             {"type", json_field_i64(row, "type").value_or(0)}});
  }
  return movements;
}

// What the register paid back in the window: each payment row below zero is a refund (a return
// writes its refund as a payment of minus the amount), counted when it was made, as the register
// session counts it, not by when the sale was. A void's reversal is no refund here, its sale being
// in no sales figure; the drawer figures count it as cash handed back.
Json refunds(const ApiState& state, const ApiRequest& request, const std::string& tenant,
             const std::string& register_id) {
  std::vector<std::string> params{tenant, register_id};
  std::string sql =
      "SELECT COUNT(*) AS refundCount, COALESCE(SUM(-CAST(p.amount AS REAL)), 0) AS "
      "totalAmount, COALESCE(SUM(CASE WHEN p.method = 1 THEN -CAST(p.amount AS REAL) ELSE 0 "
      "END), 0) AS cashAmount FROM payments p JOIN orders o ON o.id = p.order_id AND "
      "o.tenant_id = p.tenant_id WHERE p.tenant_id = ?1 AND o.register_id = ?2 AND "
      "CAST(p.amount AS REAL) < 0 AND p.status != 'reversed'";
  append_time_bounds(request, "p.created_at", sql, params);
  std::vector<Json> rows = report_rows(state, kReport, "payments", sql, params);
  const Json row = rows.empty() ? Json::object() : rows.front();
  const double total = json_field_f64(row, "totalAmount").value_or(0);
  const double cash = json_field_f64(row, "cashAmount").value_or(0);
  return Json{{"cashAmount", money_json(cash)},
              {"nonCashAmount", money_json(total - cash)},
              {"refundCount", json_field_i64(row, "refundCount").value_or(0)},
              {"totalAmount", money_json(total)}};
}

// The drawer's reading of the window, as the register's sessions read theirs: every payment row
// by its own time, tenders at what they kept, refunds and voids' reversals where they were paid
// out.
Json drawer_figures(const ApiState& state, const ApiRequest& request,
                    const std::string& register_id) {
  const std::optional<std::string> from = query_param(request, "from");
  const std::optional<std::string> to = query_param(request, "to");
  DrawerWindow window;
  window.from = from ? stored_time_bound(*from) : std::string();
  window.to = to ? stored_time_bound(*to) : std::string(kAfterEveryTime);
  const DrawerTakings drawer = read_drawer_takings(state, register_id, window);
  return Json{{"cashRefunds", money_json(drawer.cash_refunds)},
              {"cashSales", money_json(drawer.cash_sales)},
              {"nonCashRefunds", money_json(drawer.total_refunds - drawer.cash_refunds)},
              {"nonCashSales", money_json(drawer.total_sales - drawer.cash_sales)},
              {"totalRefunds", money_json(drawer.total_refunds)},
              {"totalSales", money_json(drawer.total_sales)}};
}

Json refunds_none() {
  return Json{{"cashAmount", 0.0}, {"nonCashAmount", 0.0}, {"refundCount", 0}, {"totalAmount", 0.0}};
}

Json drawer_figures_none() {
  return Json{{"cashRefunds", 0.0},    {"cashSales", 0.0},    {"nonCashRefunds", 0.0},
              {"nonCashSales", 0.0},   {"totalRefunds", 0.0}, {"totalSales", 0.0}};
}

}  // namespace

ApiResponse get_z_report(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  const std::string& register_id = args.param("registerId");
  ApiRequest summary_request;
  summary_request.method = "GET";
  summary_request.query = request.query;
  summary_request.query["registerId"] = register_id;
  // Only the totals reach the reply, so neither the order load nor the rollup runs. A blank
  // register would drop out of the filter and count every register's sales.
  SalesTotals totals;
  Json movements = Json::array();
  Json refunded = refunds_none();
  Json drawer = drawer_figures_none();
  if (query_param(summary_request, "registerId")) {
    totals = compute_sales_totals(state, summary_request, kReport);
    const std::string tenant = current_tenant_id(state).value_or(std::string());
    movements = cash_movements(state, request, tenant, register_id);
    refunded = refunds(state, request, tenant, register_id);
    drawer = drawer_figures(state, request, register_id);
  }
  std::optional<std::string> date = query_param(request, "date");
  return json_response(200, Json{{"cashMovements", std::move(movements)},
                                 {"date", date ? Json(*date) : Json(nullptr)},
                                 {"drawer", std::move(drawer)},
                                 {"refunds", std::move(refunded)},
                                 {"registerId", register_id},
                                 {"sales", summary_from_totals(totals)}});
}

}  // namespace pos
