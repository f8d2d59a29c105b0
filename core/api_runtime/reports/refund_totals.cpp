/*
 * Sums the money paid back on the orders a report selects, with one aggregate query over negative
 * payments. refund_totals builds the statement from the shared order filter, moves the time bounds
 * from the order to the payment, and shapes the single result row through totals_json.
 * empty_refund_totals uses the same shaping, so both answers have the same members.
 */
#include "core/api_runtime/reports/refund_totals.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

// Negating the amounts makes refunds positive, and COALESCE turns the NULL that SUM gives over no
// rows into 0. Payments of −50 with method 1 and −30 with method 2 give n 2, total 80 and cash 50.
constexpr const char* kRefundTotalsSelect =
    "SELECT COUNT(*) AS n, COALESCE(SUM(-p.amount), 0) AS total, COALESCE(SUM(CASE WHEN p.method = "
    "1 THEN -p.amount ELSE 0 END), 0) AS cash FROM payments p JOIN orders o ON o.id = p.order_id";

// The refunds of the orders the filter selects, `from` and `to` bounding when each refund was
// paid back rather than when its sale was rung up: a refund of an earlier day's sale left the
// drawer today, where the register session counts it too.
ReportStatement refund_totals_statement(const ApiRequest& request, const std::string& tenant) {
  // The bounds are erased from a copy, because report_filter_for would otherwise apply them to the
  // order's own created_at.
  ApiRequest orders_only = request;
  orders_only.query.erase("from");
  orders_only.query.erase("to");
  ReportFilter filter = report_filter_for(orders_only, tenant, "o.");
  ReportStatement statement{std::string(kRefundTotalsSelect) + filter.sql + " AND p.amount < 0",
                            std::move(filter.params)};
  for (const auto& [name, op] : {std::pair{"from", ">="}, std::pair{"to", "<="}}) {
    std::optional<std::string> bound = query_param(request, name);
    if (!bound) continue;
    // The value is pushed before its placeholder is written, so the list's new size is its number:
    // after a tenant and a register, the first bound becomes ?3.
    statement.params.push_back(stored_time_bound(*bound));
    statement.sql +=
        std::string(" AND p.created_at ") + op + " ?" + std::to_string(statement.params.size());
  }
  return statement;
}

// Halves round away from zero, and a NaN or infinite sum becomes 0.
double cents(double amount) { return std::isfinite(amount) ? std::round(amount * 100.0) / 100.0 : 0.0; }

Json totals_json(int64_t count, double total, double cash) {
  // Non-cash is whatever is not cash: 80 in total with 50 in cash leaves 30.
  return Json{{"cashAmount", cents(cash)},
              {"nonCashAmount", cents(total - cash)},
              {"refundCount", count},
              {"totalAmount", cents(total)}};
}

}  // namespace

Json empty_refund_totals() { return totals_json(0, 0, 0); }

Json refund_totals(const ApiState& state, const ApiRequest& request, std::string_view report) {
  // These zeros remain the answer when no tenant is known or no row comes back.
  int64_t count = 0;
  double total = 0;
  double cash = 0;
  Result<std::string> tenant = current_tenant_id(state);
  if (tenant.ok()) {
    ReportStatement statement = refund_totals_statement(request, *tenant);
    std::vector<Json> rows =
        report_scan_rows(state, report, "payments", statement.sql, statement.params);
    if (!rows.empty()) {
      count = static_cast<int64_t>(json_field_f64(rows.front(), "n").value_or(0.0));
      total = json_field_f64(rows.front(), "total").value_or(0.0);
      cash = json_field_f64(rows.front(), "cash").value_or(0.0);
    }
  }
  return totals_json(count, total, cash);
}

}  // namespace pos
