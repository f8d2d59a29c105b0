#include "core/api_runtime/reports/refund_totals.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_rows.h"

namespace pos {
namespace {

constexpr const char* kRefundTotalsSelect =
    "SELECT COUNT(*) AS n, COALESCE(SUM(-amount), 0) AS total, COALESCE(SUM(CASE WHEN method = 1 "
    "THEN -amount ELSE 0 END), 0) AS cash FROM payments WHERE amount < 0 AND order_id IN (SELECT "
    "id FROM orders";

double cents(double amount) { return std::isfinite(amount) ? std::round(amount * 100.0) / 100.0 : 0.0; }

Json totals_json(int64_t count, double total, double cash) {
  return Json{{"cashAmount", cents(cash)},
              {"nonCashAmount", cents(total - cash)},
              {"refundCount", count},
              {"totalAmount", cents(total)}};
}

}  // namespace

Json empty_refund_totals() { return totals_json(0, 0, 0); }

Json refund_totals(const ApiState& state, const ApiRequest& request, std::string_view report) {
  int64_t count = 0;
  double total = 0;
  double cash = 0;
  Result<ReportFilter> filter = build_order_filter_sql(state, request);
  if (filter.ok()) {
    std::vector<Json> rows = report_scan_rows(
        state, report, "payments", std::string(kRefundTotalsSelect) + filter->sql + ")",
        filter->params);
    if (!rows.empty()) {
      count = static_cast<int64_t>(json_field_f64(rows.front(), "n").value_or(0.0));
      total = json_field_f64(rows.front(), "total").value_or(0.0);
      cash = json_field_f64(rows.front(), "cash").value_or(0.0);
    }
  }
  return totals_json(count, total, cash);
}

}  // namespace pos
