/*
 * Writes the prices a sale used back into the catalog, on tills set up to remember them.
 * remembered_price_statements builds one conditional update per usable line and
 * remember_sale_prices runs them together, then drops the cached catalog if needed. Neither checks
 * where a line's price came from, so callers should first narrow the lines with one of the two
 * lines_priced_as_products filters. Whatever cannot be read, such as the tenant, leads to nothing
 * being remembered.
 */
#include "core/api_runtime/orders/remembered_prices.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

// Retail and pharmacy, with unknown codes above the last industry counting as retail.
bool industry_remembers_prices(uint8_t industry_code) {
  // Codes 1, 2 and from 8 up qualify; 0 and 3 to 7 do not.
  return industry_code == 1 || industry_code == 2 || industry_code > 7;
}

// Within half a cent the price counts as remembered already.
bool price_already_stored(const ApiState& state, const SaleCatalog* catalog,
                          const std::string& product_id, double unit_price) {
  // The read has no tenant condition; the update has, so another tenant's product is read but
  // never changed.
  std::optional<double> stored;
  // A catalog that was read without error is final: a product missing from it is not looked up in
  // the store. Here and below, an unknown price answers false, which at worst drops the cache
  // needlessly.
  if (catalog && catalog->read.ok()) {
    auto found = catalog->products.find(product_id);
    if (found == catalog->products.end()) return false;
    stored = json_field_f64(found->second, "price");
  } else {
    Result<std::vector<Json>> rows = query_rows_json(
        state.data_dir, "SELECT price FROM products WHERE id = ?1 LIMIT 1", {product_id});
    if (!rows.ok() || rows->empty()) return false;
    stored = json_field_f64(rows->front(), "price");
  }
  return stored && std::fabs(*stored - unit_price) < kHalfCent;
}

bool remembers_prices(const ApiState& state) {
  return industry_remembers_prices(state.industry_code) &&
         read_tenant_setting(state, "pricing.useLastUsedPrice") == "true";
}

}  // namespace

std::vector<Json> lines_priced_as_products(const std::vector<Json>& lines,
                                           const std::vector<OwnPrice>& own) {
  std::vector<Json> priced;
  // Lines and sources are paired by position, and the loop stops at the shorter list, so a line
  // without a source is left out.
  for (size_t i = 0; i < lines.size() && i < own.size(); ++i) {
    if (own[i].as_product) priced.push_back(lines[i]);
  }
  return priced;
}

std::vector<Json> stored_lines_priced_as_products(const ApiState& state,
                                                  const std::vector<Json>& lines) {
  // The setting is checked before any product is looked up, so tills that do not remember prices
  // skip the query below.
  if (lines.empty() || !remembers_prices(state)) return {};
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return {};
  std::set<std::string> products;
  for (const Json& line : lines) {
    if (std::optional<std::string> id = sale_line_product_id(line)) products.insert(*id);
  }
  if (products.empty()) return {};
  // The tenant is bound as ?1 and the products from ?2 on. Both halves of the UNION use the same
  // numbered placeholders, so each id is bound once; the set has already removed duplicates.
  std::vector<std::string> params = {*tenant};
  params.insert(params.end(), products.begin(), products.end());
  const std::string in_products = "(" + sql_placeholder_list(products.size(), 2) + ")";
  Result<std::vector<Json>> priced_elsewhere = query_rows_json(
      state.data_dir,
      "SELECT product_id AS id FROM product_variants WHERE tenant_id = ?1 AND product_id IN " +
          in_products +
          " UNION SELECT component_product_id FROM composite_product_components WHERE "
          "component_product_id IN " + in_products,
      params);
  // Unknown is not "as the product": nothing is remembered rather than a price from elsewhere.
  if (!priced_elsewhere.ok()) return {};
  // What the query returns is what must not be remembered: products with variants and products
  // that are a deal's component. The ids left in the set are priced as themselves.
  for (const Json& row : *priced_elsewhere) products.erase(text_of(row, "id"));
  std::vector<Json> priced;
  for (const Json& line : lines) {
    std::optional<std::string> id = sale_line_product_id(line);
    if (id && products.contains(*id)) priced.push_back(line);
  }
  return priced;
}

RememberedPrices remembered_price_statements(const ApiState& state,
                                             const std::vector<Json>& lines,
                                             const SaleCatalog* catalog) {
  RememberedPrices remembered;
  if (lines.empty() || !remembers_prices(state)) return remembered;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return remembered;  // nothing is remembered rather than under another tenant
  const std::string& tenant_id = *tenant;
  for (const Json& line : lines) {
    if (!line.is_object()) continue;
    std::optional<std::string> product_id = sale_line_product_id(line);
    if (!product_id) continue;
    std::optional<double> unit_price = json_field_f64(line, "unitPrice");
    // A price of 0 is accepted and remembered. The finite check is needed because NaN would pass
    // the comparison with 0.
    if (!unit_price || !std::isfinite(*unit_price) || *unit_price < 0) continue;
    // Each line is compared with the price before any statement has run. With 100 stored and lines
    // at 120 and then 100, the first line already asks for the drop, though the price ends where
    // it began.
    if (!price_already_stored(state, catalog, *product_id, *unit_price)) {
      remembered.drops_catalog = true;
    }
    // The statements run in order in one transaction, and each compares its line with the price
    // an earlier line left: of two lines of one product the later one's price stays.
    remembered.statements.push_back(
        {"UPDATE products SET price = ?1, updated_at = CAST((julianday('now') - 2440587.5) * "
         "86400000 AS INTEGER) WHERE id = ?2 AND tenant_id = ?3 AND (price IS NULL OR "
         "typeof(price) NOT IN ('integer', 'real') OR ABS(price - ?4) >= 0.005)",
         {fmt::format("{:.2f}", *unit_price), *product_id, tenant_id, display_number(*unit_price)}});
  }
  return remembered;
}

void remember_sale_prices(const ApiState& state, const std::vector<Json>& lines) {
  RememberedPrices remembered = remembered_price_statements(state, lines);
  if (remembered.statements.empty()) return;
  Result<int64_t> changed = in_store_transaction(
      state.data_dir, [&](sqlite3* db) { return run_statements_on(db, remembered.statements); });
  // The cache goes only after the transaction has succeeded; dropped earlier, it could be filled
  // again with the old prices. If the transaction fails, the cache is left as it is.
  if (changed.ok() && remembered.drops_catalog) invalidate_document_scope(state.data_dir, "catalog");
}

}  // namespace pos
