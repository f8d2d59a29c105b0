/*
 * Works out profit and loss for a report's orders by setting revenue against the cost of the goods
 * behind it. compute_profit_loss reads the sales totals and the orders, has attach_line_costs fill
 * in missing line costs, and hands both to profit_loss_figures with the cost of returned goods.
 * Missing line costs and returned goods are priced through the same current_costs lookup, so they
 * share one price basis. profit_loss_figures reads nothing from the store and works from its
 * arguments alone.
 */
#include "core/api_runtime/reports/profit_loss.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_money.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/timed_payments.h"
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
    // A row without a numeric cost adds no entry, so callers see an unknown cost as a missing id,
    // not as 0. For an id already in the map the first cost stays.
    if (id && cost) costs.try_emplace(std::string(*id), *cost);
  });
}

// The current cost of each product or variant id of `wanted` that has one: a variant's own cost
// where it has one, else its product's.
std::unordered_map<std::string, double> current_costs(const ApiState& state,
                                                      const std::set<std::string>& wanted) {
  std::unordered_map<std::string, double> costs;
  if (wanted.empty()) return costs;
  const std::string tenant = current_tenant_id(state).value_or(std::string());
  // Found by their ids; the tenant ("+") only checks the rows found, so the catalog is not walked.
  read_costs(state, "products",
             "SELECT id, cost_price AS cost FROM products WHERE +tenant_id = ?1 AND id IN (", tenant,
             std::vector<std::string>(wanted.begin(), wanted.end()), costs);
  // Whatever the products query left without a cost is tried as a variant id. With p1 and v7
  // wanted and p1 priced at 4.00, the second query asks for v7 alone.
  std::vector<std::string> variants;
  for (const std::string& id : wanted) {
    if (!costs.contains(id)) variants.push_back(id);
  }
  if (!variants.empty()) {
    read_costs(state, "product_variants",
               "SELECT v.id AS id, COALESCE(v.cost_price_override, p.cost_price) AS cost FROM "
               "product_variants v JOIN products p ON p.id = v.product_id AND p.tenant_id = "
               "v.tenant_id WHERE +v.tenant_id = ?1 AND v.id IN (",
               tenant, variants, costs);
  }
  return costs;
}

}  // namespace

// Works in two passes so that the store is asked once for the whole batch: the first gathers ids
// into a set, where a product sold on fifty lines counts once, and the second writes the costs
// into the lines in place.
void attach_line_costs(const ApiState& state, std::vector<Json>& orders) {
  std::set<std::string> wanted;
  for (const Json& order : orders) {
    if (!order.is_object()) continue;
    auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (const Json& line : *items) {
      // The test is whether a number was read, not whether it is above 0, so a recorded cost of 0
      // is kept.
      if (json_field_f64(line, "costPrice")) continue;
      if (auto product = json_field_string(line, "productId")) wanted.insert(*product);
    }
  }
  if (wanted.empty()) return;
  const std::unordered_map<std::string, double> costs = current_costs(state, wanted);
  for (Json& order : orders) {
    if (!order.is_object()) continue;
    auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (Json& line : *items) {
      // Repeats the first pass's test, so a cost already on the line is not overwritten. The
      // object check comes first because the assignment below writes a member.
      if (!line.is_object() || json_field_f64(line, "costPrice")) continue;
      auto product = json_field_string(line, "productId");
      if (!product) continue;
      // An id with no known cost leaves its line without costPrice, which profit_loss_figures then
      // counts as 0.
      if (auto found = costs.find(*product); found != costs.end()) line["costPrice"] = found->second;
    }
  }
}

// Two units of a product costing 3.50 and one of a product costing 10.00 give 2 × 3.50 + 10.00 =
// 17.00. Rows without a product id or a known cost add nothing.
double cost_of_goods_returned(const ApiState& state, const ApiRequest& request,
                              std::string_view report) {
  const std::vector<Json> returned = returned_stock(state, request, report);
  std::set<std::string> wanted;
  for (const Json& row : returned) {
    if (auto product = json_field_string(row, "productId")) wanted.insert(*product);
  }
  const std::unordered_map<std::string, double> costs = current_costs(state, wanted);
  double cost = 0;
  for (const Json& row : returned) {
    auto product = json_field_string(row, "productId");
    if (!product) continue;
    if (auto found = costs.find(*product); found != costs.end()) {
      // A missing quantity counts as 0 here, while a sold line without one counts as 1 in
      // profit_loss_figures.
      cost += json_field_f64(row, "quantity").value_or(0) * found->second;
    }
  }
  return cost;
}

// With a total of 118 including 18 tax, sales are 100. Refunds of 23.60 including 3.60 tax take
// off 20, so revenue is 80. Goods sold costing 60, with 10 of that returned, leave a profit of 80
// − (60 − 10) = 30.
Json profit_loss_figures(const SalesTotals& totals, const std::vector<Json>& orders,
                         double cost_returned) {
  // Tax was never the business's: it is collected for the authority and handed back with a
  // refund, so neither side of the margin carries it.
  const double sales = totals.order_count > 0 ? totals.total - totals.tax : -0.0;
  const double refunds = totals.refunds.amount - totals.refunds.tax;
  // Without refunds, revenue is sales itself, sign of zero included. Refunds in a window without
  // sales make it negative.
  const double revenue = totals.refunds.count > 0 ? sales - refunds : sales;
  double cost_of_goods = 0;
  for (const Json& order : orders) {
    if (!order.is_object()) continue;
    auto items = order.find("items");
    if (items == order.end() || !items->is_array()) continue;
    for (const Json& line : *items) {
      if (!line.is_object()) continue;
      // The count may stand under either name, and qty wins when both are present. A line with
      // quantity 3 and costPrice 2.50 adds 7.50.
      std::optional<double> quantity = json_field_f64(line, "qty");
      if (!quantity) quantity = json_field_f64(line, "quantity");
      cost_of_goods += quantity.value_or(1) * json_field_f64(line, "costPrice").value_or(0);
    }
  }
  // Returned goods are back in stock, so their cost is taken off the cost of goods sold. The sums
  // stay unrounded up to this point.
  const double profit = revenue - (cost_of_goods - cost_returned);
  return Json{{"costOfGoodsReturned", money_json(cost_returned)},
              {"costOfGoodsSold", money_json(cost_of_goods)},
              {"expenses", 0},
              {"grossProfit", money_json(profit)},
              {"netProfit", money_json(profit)},
              {"refundsExcludingTax", money_json(refunds)},
              {"revenue", money_json(revenue)},
              {"salesExcludingTax", money_json(sales)}};
}

Json compute_profit_loss(const ApiState& state, const ApiRequest& request) {
  const SalesTotals totals = compute_sales_totals(state, request, "profit-loss");
  std::vector<Json> orders = load_report_orders(state, request, "profit-loss");
  // Must run before profit_loss_figures, which would otherwise count lines without a stored cost
  // as free goods and overstate the profit.
  attach_line_costs(state, orders);
  return profit_loss_figures(totals, orders,
                             cost_of_goods_returned(state, request, "profit-loss"));
}

}  // namespace pos
