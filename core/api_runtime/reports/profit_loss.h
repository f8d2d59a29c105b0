#pragma once
// The profit-and-loss figures of the report filter's orders.
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/base/json.h"

namespace pos {

// {costOfGoodsSold, expenses (always 0), grossProfit, netProfit, revenue}. `revenue` is the total
// over every matching order (negative zero when none matches); the cost of goods sums quantity ×
// `costPrice` over the lines of `orders` (lines as stored carry no cost, so it is 0 for them).
Json profit_loss_figures(const SalesTotals& totals, const std::vector<Json>& orders);
// The same for the request's filter, read from the store.
Json compute_profit_loss(const ApiState& state, const ApiRequest& request);

}  // namespace pos
