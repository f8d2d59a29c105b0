#include "core/api_runtime/reports/profit_loss.h"

#include "core/api_runtime/json_fields.h"

namespace pos {

Json profit_loss_figures(const SalesTotals& totals, const std::vector<Json>& orders) {
  const double revenue = totals.order_count > 0 ? totals.total : -0.0;
  double cost_of_goods = 0;
  for (const Json& order : orders) {
    if (!order.is_object()) continue;
    auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (const Json& line : *items) {
      if (!line.is_object()) continue;
      std::optional<double> quantity = json_field_f64(line, "qty");
      if (!quantity) quantity = json_field_f64(line, "quantity");
      cost_of_goods += quantity.value_or(1) * json_field_f64(line, "costPrice").value_or(0);
    }
  }
  const double profit = revenue - cost_of_goods;
  return Json{{"costOfGoodsSold", finite_or_null(cost_of_goods)},
              {"expenses", 0},
              {"grossProfit", finite_or_null(profit)},
              {"netProfit", finite_or_null(profit)},
              {"revenue", finite_or_null(revenue)}};
}

Json compute_profit_loss(const ApiState& state, const ApiRequest& request) {
  const SalesTotals totals = compute_sales_totals(state, request, "profit-loss");
  return profit_loss_figures(totals, load_report_orders(state, request, "profit-loss"));
}

}  // namespace pos
