/*
 * Answers the dashboard, profit-and-loss, top products and locations requests by putting together
 * figures computed elsewhere. The dashboard reads its totals and orders once and derives each
 * section from them, so the order of its steps matters: costs are attached before the profit
 * figures, and the orders are moved into the answer last. The other handlers pass on a single
 * result, with top products cutting its list to the requested length.
 */
#include "core/api_runtime/reports/reports_dashboard.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/product_rollup.h"
#include "core/api_runtime/reports/profit_loss.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/request_context.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// Applies when no count is given and also when the given text is not an unsigned number.
constexpr uint64_t kDefaultTopProducts = 10;

struct SourceLink {
  const char* key;
  const char* label;
  const char* report_type;  // absent when null
  const char* export_type;  // absent when null
  const char* api;
};

constexpr SourceLink kSourceLinks[] = {
    {"sales-summary", "Sales source rows", "sales-summary", nullptr,
     "/api/reports/generate?reportType=sales-summary"},
    {"settlements", "Settlement export", nullptr, "settlements",
     "/api/reports/export/settlements.csv"},
    {"tax-fbr-summary", "Tax / FBR export", "tax-fbr-summary", "tax-fbr-summary",
     "/api/reports/export/tax-fbr-summary.csv"},
    {"inventory-valuation", "Inventory valuation export", nullptr, "inventory-valuation",
     "/api/reports/export/inventory-valuation.csv"},
    {"accounts-receivable", "AR export", nullptr, "accounts-receivable",
     "/api/reports/export/accounts-receivable.csv"},
};

Json source_links() {
  Json links = Json::array();
  for (const SourceLink& link : kSourceLinks) {
    Json entry{{"api", link.api}, {"key", link.key}, {"label", link.label}};
    if (link.report_type) entry["reportType"] = link.report_type;
    if (link.export_type) entry["exportType"] = link.export_type;
    links.push_back(std::move(entry));
  }
  return links;
}

}  // namespace

uint64_t top_products_count(const ApiRequest& request) {
  std::optional<std::string> text = query_param(request, "top");
  // `topProducts` is consulted only when `top` is absent, not when it is unreadable: top=abc with
  // topProducts=5 gives 10.
  if (!text) text = query_param(request, "topProducts");
  if (!text) return kDefaultTopProducts;
  return parse_unsigned_number_text(*text).value_or(kDefaultTopProducts);
}

ApiResponse get_reports_dashboard(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs&) {
  // One totals read and one order load serve the summary and the profit-and-loss figures alike.
  const SalesTotals totals = compute_sales_totals(state, request, "dashboard");
  std::vector<Json> orders = load_report_orders(state, request, "dashboard");
  // Has to run before the profit figures, which take the cost of the goods sold from these same
  // orders.
  attach_line_costs(state, orders);
  Json profit_loss =
      profit_loss_figures(totals, orders, cost_of_goods_returned(state, request, "dashboard"));
  Json combined = Json(rollup_product_sales(orders));
  Json summary = summary_from_totals(totals);
  // The rollup and the summary are copied here because each appears a second time in the answer,
  // where it is moved. The orders are moved at this point, so nothing below may read them.
  Json breakdown{{"combinedItems", combined},
                 {"orders", Json(std::move(orders))},
                 {"summary", summary}};
  // The summary is found under both `sales` and `salesBreakdown`, and the product rollup under
  // both `topProducts` and `combinedItems`; here the list is whole, not cut to a count.
  return json_response(200, Json{{"byLocation", Json(tenant_locations(state))},
                                 {"commissions", Json::array()},
                                 {"profitLoss", std::move(profit_loss)},
                                 {"sales", std::move(summary)},
                                 {"salesBreakdown", std::move(breakdown)},
                                 {"sourceLinks", source_links()},
                                 {"topProducts", std::move(combined)}});
}

ApiResponse get_profit_loss_report(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs&) {
  return json_response(200, compute_profit_loss(state, request));
}

ApiResponse get_top_products(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  const uint64_t count = top_products_count(request);
  std::vector<Json> rows =
      rollup_product_sales(load_report_orders(state, request, "top-products"));
  // The list is only ever shortened: without the comparison, a count above the number of products
  // would pad it with null rows. A count of 0 gives an empty list.
  if (count < rows.size()) rows.resize(static_cast<size_t>(count));
  return json_list_response(200, Json(std::move(rows)));
}

ApiResponse list_report_locations(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return json_list_response(200, Json(tenant_locations(state)));
}

}  // namespace pos
