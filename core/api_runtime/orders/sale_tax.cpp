#include "core/api_runtime/orders/sale_tax.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_totals.h"

namespace pos {
namespace {

constexpr std::string_view kPriceOverride = "price.override";
// A cent for a tax, as the front end rounds each line's; a rate is a fraction, so a hundredth of
// a percent is well below any rate a catalog holds and above the noise of a rate sent as text.
constexpr double kTaxSlack = 0.01;
constexpr double kRateSlack = 0.0001;

// The base a line is taxed on: `lineTotal`, else `total`, else 0.
double taxed_base(const Json& line) {
  for (std::string_view key : {"lineTotal", "total"}) {
    if (std::optional<double> base = json_field_f64(line, key); base && std::isfinite(*base)) {
      return *base;
    }
  }
  return 0;
}

}  // namespace

TillTax till_sale_tax(const ApiState& state, const std::vector<Json>& lines,
                      const StandingSale* standing, const SaleCatalog& catalog) {
  TillTax till;
  const TaxSettings settings = load_tax_settings(state);
  till.universal = settings.mode != TaxMode::per_line;
  if (standing && holds_same_cart(*standing, lines)) {
    for (const Json& stored : standing->lines) {
      till.rates.push_back(json_field_f64(stored, "taxRate").value_or(0.0));
    }
    till.tax = standing->tax;
    return till;
  }
  double sum = 0;
  for (const Json& line : lines) {
    std::optional<double> catalog_rate;
    if (std::optional<std::string_view> product_id = json_field_str(line, "productId")) {
      if (auto found = catalog.tax_rates.find(std::string(*product_id));
          found != catalog.tax_rates.end()) {
        catalog_rate = found->second;
      }
    }
    const double rate = till_line_rate(settings, catalog_rate);
    till.rates.push_back(rate);
    sum += round_to_cents(rate * taxed_base(line));
  }
  till.tax = round_to_cents(sum);
  return till;
}

bool sale_tax_below_till(const Json& body, const std::vector<Json>& items, const TillTax& till) {
  for (size_t i = 0; i < items.size() && i < till.rates.size(); ++i) {
    std::optional<double> sent = json_field_f64(items[i], "taxRate");
    // A rate that is not a number reads as none; NaN never passes for one at or above the till's.
    if (sent && !(*sent >= till.rates[i] - kRateSlack)) return true;
  }
  std::optional<double> sent_tax = first_number(body, {"taxAmount", "tax", "taxTotal"});
  return sent_tax && !(*sent_tax >= till.tax - kTaxSlack);
}

Result<double> settle_sale_tax(const ApiState& state, const Json& body,
                               const std::vector<Json>& items, std::vector<Json>& lines,
                               const TillTax& till) {
  if (sale_tax_below_till(body, items, till)) {
    if (Status allowed = require_permission(state, kPriceOverride); !allowed.ok()) {
      return std::move(allowed).error();
    }
    if (!till.universal) return order_tax_from_body(body, lines);
  }
  for (size_t i = 0; i < lines.size() && i < till.rates.size(); ++i) {
    if (lines[i].is_object()) lines[i]["taxRate"] = finite_or_null(till.rates[i]);
  }
  return till.tax;
}

}  // namespace pos
