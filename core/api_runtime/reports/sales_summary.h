#pragma once
// The reads every sales report stands on: the newest report orders with their lines and payments,
// the totals over every matching order, and the sales summary that joins them. `report` names the
// report in the log line of a failed read.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/timed_payments.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

inline constexpr int kReportOrderCap = 500;
// The totals statement, to be followed by the report filter's WHERE clause.
inline constexpr const char* kSalesTotalsSelect =
    "SELECT COUNT(*) AS n, COALESCE(SUM(subtotal_amount),0) AS subtotal, "
    "COALESCE(SUM(tax_amount),0) AS tax, COALESCE(SUM(discount_amount),0) AS discount, "
    "COALESCE(SUM(total_amount),0) AS total FROM orders";

struct SalesTotals {
  int64_t order_count = 0;
  double subtotal = 0;
  double tax = 0;
  double discount = 0;
  double total = 0;
  // What returns paid back inside the window, whenever their sales were.
  RefundTotals refunds;
};

// The newest 500 matching orders (later-inserted first within one time), each with `items` and
// `payments`; none when the filter or the read fails.
std::vector<Json> load_report_orders(const ApiState& state, const ApiRequest& request,
                                     std::string_view report = "sales");
// Counts and sums over every matching order, in one aggregate, and the refunds paid back in the
// window; zeros when a read fails.
SalesTotals compute_sales_totals(const ApiState& state, const ApiRequest& request,
                                 std::string_view report = "sales");
// The 14-member `summary`: amountExcludingTax, amountIncludingTax, discountAmount, grossRevenue,
// netRevenue, orderCount, refundAmount, refundCount, refundTaxAmount, taxAmount, totalAmount,
// totalDiscount, totalOrders, totalTax; the sums to the cent, null when not finite. The sales
// figures are gross; `netRevenue` is the sales with tax less the refunds with tax.
Json summary_from_totals(const SalesTotals& totals);
// {combinedItems, orders, summary}: the summary covers every matching order, the orders and their
// product rollup only the newest 500.
Json build_sales_summary(const ApiState& state, const ApiRequest& request,
                         std::string_view report = "sales");

// GET /api/reports/sales: the sales summary of the filter's query parameters.
ApiResponse get_sales_report(const ApiState& state, const ApiRequest& request,
                             const RouteArgs& args);

}  // namespace pos
