#pragma once
// Shops that re-price at the counter can have the next sale of a product start from the price it
// last sold at: the catalog price itself is overwritten, there is no separate price memory.
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// On a retail or pharmacy till whose tenant setting `pricing.useLastUsedPrice` is exactly "true",
// the statements (not run) that write each line's `unitPrice` (finite, not negative; two decimals)
// into its product's `price` unless the stored price is already within 0.005 of it. Only products
// of the current tenant change; the cached "catalog" is to be dropped once they ran when a line's
// price differed from the stored one (of whichever tenant). The stored prices are those of
// `catalog` when the sale read its products there, else they are read.
struct RememberedPrices {
  std::vector<StatementEntry> statements;
  bool drops_catalog = false;
};
RememberedPrices remembered_price_statements(const ApiState& state, const std::vector<Json>& lines,
                                             const SaleCatalog* catalog = nullptr);
// Runs remembered_price_statements in one transaction and drops the cached "catalog" as it says.
// Reports nothing: the sale is already stored.
void remember_sale_prices(const ApiState& state, const std::vector<Json>& lines);

// Only a line priced as its product itself is remembered as the product's price: a variant's, a
// deal's or a board's price is not the product's. Of a sale just priced, the lines whose own
// price (`own`, one per line) says so.
std::vector<Json> lines_priced_as_products(const std::vector<Json>& lines,
                                           const std::vector<OwnPrice>& own);
// Of an order's stored lines, whose price sources were not kept, those that can only have been
// priced as their products: none of a product with variants or one that is some deal's component.
// Reads the store only where the till remembers prices.
std::vector<Json> stored_lines_priced_as_products(const ApiState& state,
                                                  const std::vector<Json>& lines);
}  // namespace pos
