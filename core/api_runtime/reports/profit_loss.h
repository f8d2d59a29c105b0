#pragma once
// The profit-and-loss figures of the report filter's orders.
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/base/json.h"

namespace pos {

// Gives each line of `orders` without a `costPrice` the current cost price of the product it
// names, or of the variant it names (the variant's own cost, else its product's). A line stores no
// cost of its own: a column more on the line would change every line the sync sends.
void attach_line_costs(const ApiState& state, std::vector<Json>& orders);

// The cost, at the products' current costs, of the goods the window's returns put back in stock.
double cost_of_goods_returned(const ApiState& state, const ApiRequest& request,
                              std::string_view report);

// {costOfGoodsReturned, costOfGoodsSold, expenses (always 0), grossProfit, netProfit,
// refundsExcludingTax, revenue, salesExcludingTax}, to the cent. `salesExcludingTax` is the total
// less tax over every matching order (negative zero when none matches), `refundsExcludingTax` what
// the window's refunds paid back less their tax, `revenue` the one less the other; the cost of
// goods sums quantity × `costPrice` over the lines of `orders` (a line without one costs 0), and
// `grossProfit` = `netProfit` = revenue − (cost of goods sold − `cost_returned`).
Json profit_loss_figures(const SalesTotals& totals, const std::vector<Json>& orders,
                         double cost_returned);
// The same for the request's filter, read from the store, with the lines' costs attached.
Json compute_profit_loss(const ApiState& state, const ApiRequest& request);

}  // namespace pos
