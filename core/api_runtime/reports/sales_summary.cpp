/*
 * Turns the report filter into two reads of the orders table: one aggregate over every match, and
 * one capped list of the newest rows. The summary figures come from the aggregate, so they stay
 * right when more orders match than the list holds. build_sales_summary joins both into one Json
 * document, while the sales route takes its text from sales_report_body, which calls back into
 * compute_sales_totals and summary_from_totals here. A change to the document's members or read
 * order has to be made on both paths.
 */
#include "core/api_runtime/reports/sales_summary.h"

#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/order_lists.h"
#include "core/api_runtime/reports/product_rollup.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/sales_report_body.h"

namespace pos {

// The rowid in the sort settles orders with equal times, so the cap cuts at a definite row.
// Payments are then attached to the same vector in place.
std::vector<Json> load_report_orders(const ApiState& state, const ApiRequest& request,
                                     std::string_view report) {
  Result<ReportFilter> filter = build_order_filter_sql(state, request);
  if (!filter.ok()) return {};
  std::vector<Json> orders =
      report_rows(state, report, "orders",
                  "SELECT * FROM orders" + filter->sql +
                      " ORDER BY created_at DESC, rowid DESC LIMIT " +
                      std::to_string(kReportOrderCap),
                  filter->params);
  load_payments_for_orders(state.data_dir, orders);
  return orders;
}

// A filter that cannot be built returns before the refunds are read, leaving every figure zero. A
// failed orders read does not stop the refund read.
SalesTotals compute_sales_totals(const ApiState& state, const ApiRequest& request,
                                 std::string_view report) {
  SalesTotals totals;
  Result<ReportFilter> filter = build_order_filter_sql(state, request);
  if (!filter.ok()) return totals;
  // On the connection the till writes with: a second one drops every page it holds at each commit
  // of the till (a sale, a sync mark), so a report after a sale read the whole index from the file
  // again, decrypting every page; the writing connection's pages stay in its cache across its
  // own commits.
  std::vector<Json> rows = report_rows(state, report, "orders",
                                       std::string(kSalesTotalsSelect) + filter->sql, filter->params);
  // An aggregate without GROUP BY yields one row even when no order matches, so an empty result
  // here means the read gave nothing and the zero defaults stand.
  if (!rows.empty() && rows.front().is_object()) {
    const Json& row = rows.front();
    auto count = row.find("n");
    if (count != row.end() && count->is_number_integer()) totals.order_count = count->get<int64_t>();
    totals.subtotal = json_field_f64(row, "subtotal").value_or(0);
    totals.tax = json_field_f64(row, "tax").value_or(0);
    totals.discount = json_field_f64(row, "discount").value_or(0);
    totals.total = json_field_f64(row, "total").value_or(0);
  }
  // Refunds go by the time they were paid back, not by the sale's time, so they need a query of
  // their own.
  totals.refunds = compute_refund_totals(state, request, report);
  return totals;
}

// Several members repeat one figure under two names. With a total of 1150 and refunds of 230,
// totalAmount and amountIncludingTax are both 1150 and netRevenue is 920; it can go below zero
// when refunds exceed the window's sales.
Json summary_from_totals(const SalesTotals& totals) {
  return Json{{"amountExcludingTax", money_json(totals.subtotal)},
              {"amountIncludingTax", money_json(totals.total)},
              {"discountAmount", money_json(totals.discount)},
              {"grossRevenue", money_json(totals.subtotal)},
              {"netRevenue", money_json(totals.total - totals.refunds.amount)},
              {"orderCount", totals.order_count},
              {"refundAmount", money_json(totals.refunds.amount)},
              {"refundCount", totals.refunds.count},
              {"refundTaxAmount", money_json(totals.refunds.tax)},
              {"taxAmount", money_json(totals.tax)},
              {"totalAmount", money_json(totals.total)},
              {"totalDiscount", money_json(totals.discount)},
              {"totalOrders", totals.order_count},
              {"totalTax", money_json(totals.tax)}};
}

Json build_sales_summary(const ApiState& state, const ApiRequest& request,
                         std::string_view report) {
  // The totals first: a sale committed between the two reads is listed but not yet counted.
  const SalesTotals totals = compute_sales_totals(state, request, report);
  std::vector<Json> orders = load_report_orders(state, request, report);
  // The rollup reads the orders, so it must run before they are moved into the answer below.
  Json combined = Json(rollup_product_sales(orders));
  return Json{{"combinedItems", std::move(combined)},
              {"orders", Json(std::move(orders))},
              {"summary", summary_from_totals(totals)}};
}

ApiResponse get_sales_report(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  ApiResponse response;
  response.status = 200;
  response.body = sales_report_body(state, request);
  return response;
}

}  // namespace pos
