#include "core/api_runtime/reports/profit_loss.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

// The cost of each id in `ids` read by `select` (which names ?1 the tenant and ends in "IN ("); rows
// are {id, cost}.
void read_costs(const ApiState& state, std::string_view table, const std::string& select,
                const std::string& tenant, const std::vector<std::string>& ids,
                std::unordered_map<std::string, double>& costs) {
  report_rows_for_ids(state, "profit-loss", table, select, tenant, ids, [&](const Json& row) {
    std::optional<std::string_view> id = json_field_str(row, "id");
    std::optional<double> cost = json_field_f64(row, "cost");
    if (id && cost) costs.try_emplace(std::string(*id), *cost);
  });
}

}  // namespace

void attach_line_costs(const ApiState& state, std::vector<Json>& orders) {
  std::set<std::string> wanted;
  for (const Json& order : orders) {
    if (!order.is_object()) continue;
    auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (const Json& line : *items) {
      if (json_field_f64(line, "costPrice")) continue;
      if (auto product = json_field_string(line, "productId")) wanted.insert(*product);
    }
  }
  if (wanted.empty()) return;
  const std::string tenant = current_tenant_id(state).value_or(std::string());
  std::unordered_map<std::string, double> costs;
  read_costs(state, "products",
             "SELECT id, cost_price AS cost FROM products WHERE tenant_id = ?1 AND id IN (", tenant,
             std::vector<std::string>(wanted.begin(), wanted.end()), costs);
  // A line sold as a variant names the variant: its own cost where it has one, else its product's.
  std::vector<std::string> variants;
  for (const std::string& id : wanted) {
    if (!costs.contains(id)) variants.push_back(id);
  }
  if (!variants.empty()) {
    read_costs(state, "product_variants",
               "SELECT v.id AS id, COALESCE(v.cost_price_override, p.cost_price) AS cost FROM "
               "product_variants v JOIN products p ON p.id = v.product_id AND p.tenant_id = "
               "v.tenant_id WHERE v.tenant_id = ?1 AND v.id IN (",
               tenant, variants, costs);
  }
  for (Json& order : orders) {
    if (!order.is_object()) continue;
    auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (Json& line : *items) {
      if (!line.is_object() || json_field_f64(line, "costPrice")) continue;
      auto product = json_field_string(line, "productId");
      if (!product) continue;
      if (auto found = costs.find(*product); found != costs.end()) line["costPrice"] = found->second;
    }
  }
}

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
  return Json{{"costOfGoodsSold", money_json(cost_of_goods)},
              {"expenses", 0},
              {"grossProfit", money_json(profit)},
              {"netProfit", money_json(profit)},
              {"revenue", money_json(revenue)}};
}

Json compute_profit_loss(const ApiState& state, const ApiRequest& request) {
  const SalesTotals totals = compute_sales_totals(state, request, "profit-loss");
  std::vector<Json> orders = load_report_orders(state, request, "profit-loss");
  attach_line_costs(state, orders);
  return profit_loss_figures(totals, orders);
}

}  // namespace pos
