/*
 * Adds up the tax of lines from their own rates, and separately indexes catalog tax rates by
 * product id; both work on JSON already read.
 */
#include "core/api_runtime/orders/line_tax.h"
#include "core/api_runtime/orders/order_fields.h"

#include <cmath>

namespace pos {
double sum_line_tax(const std::vector<Json>& lines) {
  double total = 0;
  for (const Json& line : lines) {
    // Non-objects read as nothing, so base and rate are 0.
    std::optional<double> base = json_field_f64(line, "lineTotal");
    if (!base) base = json_field_f64(line, "total");
    double rate = json_field_f64(line, "taxRate").value_or(0);
    // Rounding per line can change the sum: two lines of 0.33 at 0.05 give 0.02 each, so 0.04, not
    // 0.03.
    total += round_to_cents(base.value_or(0) * rate);
  }
  return round_to_cents(total);
}

std::map<std::string, std::optional<double>> product_tax_rate_map(const std::vector<Json>& rows) {
  std::map<std::string, std::optional<double>> rates;
  for (const Json& row : rows) {
    std::optional<std::string_view> id = json_field_str(row, "id");
    if (!id) continue;
    rates[std::string(*id)] = json_field_f64(row, "taxRate");
  }
  return rates;
}

}  // namespace pos
