#pragma once
// Exchange rates entered by hand: one current rate per ordered currency pair, kept as entities of
// the "fxRates" collection under the id "<from>-<to>", so storing a pair again replaces its rate.
// No inverse or cross rate is ever derived.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/fxrates: the tenant's rates, newest first; an empty list when they cannot be read.
ApiResponse list_fx_rates(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// POST /api/fxrates: {from|fromCurrency, to|toCurrency, rate}; USD, PKR and 1 when absent. Codes
// are kept as sent, letter case included.
ApiResponse upsert_fx_rate(const ApiState& state, const ApiRequest& request, const RouteArgs& args);
// GET /api/fxrates/rate?from=&to=: {from, rate, to}; rate 1 for a pair of one currency, else the
// stored rate of the exact pair, else 404 without a body.
ApiResponse get_fx_rate(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
