#pragma once
// The profit-and-loss figures of the report filter's orders.
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/base/json.h"

namespace pos {

// Gives each line of `orders` without a `costPrice` the current cost price of the product it
// names, or of the variant it names (the variant's own cost, else its product's). A line stores no
// cost of its own: a column more on the line would change every line the sync sends.
void attach_line_costs(const ApiState& state, std::vector<Json>& orders);

// {costOfGoodsSold, expenses (always 0), grossProfit, netProfit, revenue}, to the cent. `revenue`
// is the total over every matching order (negative zero when none matches); the cost of goods sums
// quantity × `costPrice` over the lines of `orders` (a line without one costs 0).
Json profit_loss_figures(const SalesTotals& totals, const std::vector<Json>& orders);
// The same for the request's filter, read from the store, with the lines' costs attached.
Json compute_profit_loss(const ApiState& state, const ApiRequest& request);

}  // namespace pos
