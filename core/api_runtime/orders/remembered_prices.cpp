#include "core/api_runtime/orders/remembered_prices.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Retail and pharmacy, with unknown codes above the last industry counting as retail.
bool industry_remembers_prices(uint8_t industry_code) {
  return industry_code == 1 || industry_code == 2 || industry_code > 7;
}

// Within half a cent the price counts as remembered already.
bool price_already_stored(const ApiState& state, const std::string& product_id, double unit_price) {
  // The read has no tenant condition; the update below has, so another tenant's product is read
  // but never changed.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT price FROM products WHERE id = ?1 LIMIT 1", {product_id});
  if (!rows.ok() || rows->empty()) return false;
  std::optional<double> stored = json_field_f64(rows->front(), "price");
  return stored && std::fabs(*stored - unit_price) < 0.005;
}

}  // namespace

void remember_sale_prices(const ApiState& state, const std::vector<Json>& lines) {
  if (lines.empty() || !industry_remembers_prices(state.industry_code)) return;
  if (read_tenant_setting(state, "pricing.useLastUsedPrice") != "true") return;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return;  // nothing is remembered rather than under another tenant
  const std::string& tenant_id = *tenant;

  bool ran_any = false;
  for (const Json& line : lines) {
    if (!line.is_object()) continue;
    std::optional<std::string> product_id = sale_line_product_id(line);
    if (!product_id) continue;
    std::optional<double> unit_price = json_field_f64(line, "unitPrice");
    if (!unit_price || !std::isfinite(*unit_price) || *unit_price < 0) continue;
    // Each line is compared with the price stored at that moment, so of two lines of one product
    // the later one's price stays.
    if (price_already_stored(state, *product_id, *unit_price)) continue;
    (void)execute_sql(state.data_dir,
                      "UPDATE products SET price = ?1, updated_at = CAST((julianday('now') - "
                      "2440587.5) * 86400000 AS INTEGER) WHERE id = ?2 AND tenant_id = ?3",
                      {fmt::format("{:.2f}", *unit_price), *product_id, tenant_id});
    ran_any = true;
  }
  if (ran_any) invalidate_document_scope(state.data_dir, "catalog");
}

}  // namespace pos
