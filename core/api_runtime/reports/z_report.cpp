/*
 * Builds the closing report of one register for the window between the `from` and `to` parameters.
 * get_z_report first takes a reading for an empty register id, which gives the answer all its
 * figures, and replaces it with the path's register when that is not blank. The money figures come
 * from one read_register_takings call, which read_window spreads over three JSON objects, so they
 * agree with each other. The cash movements come from a query of their own, bounded by the same
 * two parameters.
 */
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
  // The value is pushed before its placeholder is written, so params.size() is its one-based
  // number. After the tenant and the register, `from` becomes ?3 and `to` ?4; with `to` alone, it
  // is ?3. Both bounds are inclusive.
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
  // The order of these two must match ?1 and ?2 in the SQL below, and the time bounds are appended
  // after them.
  std::vector<std::string> params{tenant, register_id};
  std::string sql =
      "SELECT m.id, m.session_id, m.type, m.amount, m.reason, m.created_at FROM cash_movements m "
      "JOIN register_sessions s ON s.id = m.session_id WHERE m.tenant_id = ?1 AND "
      "s.register_id = ?2";
  append_time_bounds(request, "m.created_at", sql, params);
  // The rowid settles the order of movements that carry the same time.
  sql += " ORDER BY m.created_at ASC, m.rowid ASC";
  Json movements = Json::array();
  for (const Json& row : report_rows(state, kReport, "cash_movements", sql, params)) {
    // A field that cannot be read becomes 0 or empty text, so each listed movement has all six
    // keys.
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

// The register's window on the drawer's basis: every payment row taken or paid out at the
// register by its own time, tenders at what they kept, voids as reversals of the sales at theirs,
// so the sales, the refunds and the drawer figures are one reading and a closed shift's window
// reads the same whatever is done later.
struct DrawerReading {
  Json sales;
  Json refunds;
  Json drawer;
};

DrawerReading read_window(const ApiState& state, const ApiRequest& request,
                          const std::string& register_id) {
  const std::optional<std::string> from = query_param(request, "from");
  const std::optional<std::string> to = query_param(request, "to");
  // Without `to` the window ends at kAfterEveryTime, which shuts out no stored time. Given bounds
  // go through stored_time_bound as in append_time_bounds, which keeps the takings and the cash
  // movements on the same window.
  const DrawerTakings d =
      read_register_takings(state, register_id, from ? stored_time_bound(*from) : std::string(),
                            to ? stored_time_bound(*to) : std::string(kAfterEveryTime));
  DrawerReading reading;
  // netRevenue takes off refunds but not voids, which stand apart as voidAmount: sales of 100 with
  // refunds of 30 give 70. Several figures appear under two keys, such as orderCount and
  // totalOrders, so a change to one has to be made to both.
  reading.sales = Json{{"amountExcludingTax", money_json(d.sales_subtotal)},
                       {"amountIncludingTax", money_json(d.total_sales)},
                       {"discountAmount", money_json(d.sales_discount)},
                       {"grossRevenue", money_json(d.sales_subtotal)},
                       {"netRevenue", money_json(d.total_sales - d.total_refunds)},
                       {"orderCount", d.order_count},
                       {"refundAmount", money_json(d.total_refunds)},
                       {"refundCount", d.refund_count},
                       {"refundTaxAmount", money_json(d.refund_tax)},
                       {"taxAmount", money_json(d.sales_tax)},
                       {"totalAmount", money_json(d.total_sales)},
                       {"totalDiscount", money_json(d.sales_discount)},
                       {"totalOrders", d.order_count},
                       {"totalTax", money_json(d.sales_tax)},
                       {"voidAmount", money_json(d.total_voids)}};
  // The non-cash part is the total less the cash part: refunds of 30 with 10 in cash give
  // nonCashAmount 20.
  reading.refunds = Json{{"cashAmount", money_json(d.cash_refunds)},
                         {"nonCashAmount", money_json(d.total_refunds - d.cash_refunds)},
                         {"refundCount", d.refund_count},
                         {"totalAmount", money_json(d.total_refunds)}};
  reading.drawer = Json{{"cashRefunds", money_json(d.cash_refunds)},
                        {"cashSales", money_json(d.cash_sales)},
                        {"cashVoids", money_json(d.cash_voids)},
                        {"nonCashRefunds", money_json(d.total_refunds - d.cash_refunds)},
                        {"nonCashSales", money_json(d.total_sales - d.cash_sales)},
                        {"totalRefunds", money_json(d.total_refunds)},
                        {"totalSales", money_json(d.total_sales)},
                        {"totalVoids", money_json(d.total_voids)}};
  return reading;
}

}  // namespace

ApiResponse get_z_report(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  const std::string& register_id = args.param("registerId");
  // A blank register would match no register's rows: nothing is read for it.
  DrawerReading reading = read_window(state, request, std::string());
  Json movements = Json::array();
  // An id of nothing but spaces, tabs or line ends keeps the empty list and the first reading. Any
  // other id is used as it came, outer spaces included, in the queries and in the answer.
  if (register_id.find_first_not_of(" \t\r\n") != std::string::npos) {
    const std::string tenant = current_tenant_id(state).value_or(std::string());
    movements = cash_movements(state, request, tenant, register_id);
    reading = read_window(state, request, register_id);
  }
  // The date is only echoed, or null when missing or blank; it does not choose the window, which
  // comes from `from` and `to`.
  std::optional<std::string> date = query_param(request, "date");
  return json_response(200, Json{{"cashMovements", std::move(movements)},
                                 {"date", date ? Json(*date) : Json(nullptr)},
                                 {"drawer", std::move(reading.drawer)},
                                 {"refunds", std::move(reading.refunds)},
                                 {"registerId", register_id},
                                 {"sales", std::move(reading.sales)}});
}

}  // namespace pos
