#pragma once
// Shops that re-price at the counter can have the next sale of a product start from the price it
// last sold at: the catalog price itself is overwritten, there is no separate price memory.
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// On a retail or pharmacy till whose tenant setting `pricing.useLastUsedPrice` is exactly "true",
// writes each line's `unitPrice` (finite, not negative; two decimals) into its product's `price`
// unless the stored price is already within 0.005 of it, and drops the cached "catalog" when it
// ran any update. Only products of the current tenant change. Reports nothing: the sale is
// already stored.
void remember_sale_prices(const ApiState& state, const std::vector<Json>& lines);

}  // namespace pos
