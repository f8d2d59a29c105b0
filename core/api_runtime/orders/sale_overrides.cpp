#include "core/api_runtime/orders/sale_overrides.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/orders/line_tax.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/promotion_calculation.h"
#include "core/api_runtime/orders/promotion_rules.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

constexpr std::string_view kPriceOverride = "price.override";
constexpr std::string_view kDiscountOverride = "discount.override";
// A cent for a line total or a discount, as the front end rounds each (a price has kHalfCent).
constexpr double kTotalSlack = 0.01;

// Whether a line asks more of the till than its own prices give: a quantity below 0, a unit price
// below the till's, or a line total below its quantity times its unit price with its modifiers.
bool below_own_price(const Json& line, const OwnPrice& own) {
  const double quantity = number_of(line, "quantity", 1);
  const double unit_price = number_of(line, "unitPrice");
  const double line_total = number_of(line, "lineTotal");
  if (quantity < 0) return true;
  if (unit_price < own.unit - kHalfCent) return true;
  return line_total < quantity * (unit_price + own.modifiers) - kTotalSlack;
}

// What an open order's stored lines let stand: for each stored line of a product, its unit price,
// its price per unit with its modifiers and the units not yet claimed by a line of the change.
struct StandingPrice {
  std::string product_id;
  double unit_price = 0;
  double each = 0;
  double units = 0;
};

std::vector<StandingPrice> standing_prices(const StandingSale* standing) {
  std::vector<StandingPrice> prices;
  if (!standing) return prices;
  for (const Json& stored : standing->lines) {
    const double quantity = number_of(stored, "quantity", 1);
    if (!(quantity > 0)) continue;
    prices.push_back({text_of(stored, "productId"), number_of(stored, "unitPrice"),
                      number_of(stored, "lineTotal") / quantity, quantity});
  }
  return prices;
}

// A line of a product the open order already holds at this price or a lower one keeps the price
// someone allowed then, for no more units than the order held at it: a price let stand for one
// unit is not a price for twenty. The units a line claims are taken from the standing lines in
// order; the units beyond them must cost the till's own price (`own_each`, modifiers included).
// The front end may send a product's id as the line's id, so the product, not the line id, finds
// the stored line.
bool within_standing_price(const Json& line, double own_each, std::vector<StandingPrice>& standing) {
  const double quantity = number_of(line, "quantity", 1);
  if (quantity < 0) return false;
  const std::string product_id = text_of(line, "productId");
  const double unit_price = number_of(line, "unitPrice");
  double left = quantity;
  double floor = 0;  // the least the line's total may be
  std::vector<std::pair<StandingPrice*, double>> claims;
  for (StandingPrice& stored : standing) {
    if (left <= 0) break;
    if (stored.product_id != product_id || stored.units <= 0) continue;
    if (unit_price < stored.unit_price - kHalfCent) continue;
    const double taken = std::min(left, stored.units);
    claims.emplace_back(&stored, taken);
    floor += taken * stored.each;
    left -= taken;
  }
  if (claims.empty()) return false;
  floor += left * own_each;
  if (number_of(line, "lineTotal") < floor - kTotalSlack) return false;
  for (auto& [stored, taken] : claims) stored->units -= taken;
  return true;
}

// The cart the checkout asks the promotion calculation about, built from the sale's own lines.
PromotionCart promotion_cart_of(const SaleUnderCheck& sale) {
  PromotionCart cart;
  const std::vector<Json>& lines = *sale.lines;
  cart.subtotal = lines.empty() ? sale.amounts->subtotal : round_to_cents(sum_line_totals(lines));
  if (sale.body) {
    std::string coupon = text_of(*sale.body, "couponCode");
    if (!coupon.empty()) cart.coupon_code = upper_text(coupon);
  }
  for (const Json& line : lines) {
    std::string product_id = text_of(line, "productId");
    if (product_id.empty()) continue;
    // Weighed at its real quantity: 0.2 of a kettle earns a fifth of a kettle's discount.
    const double quantity = number_of(line, "quantity", 1);
    cart.lines.push_back(PromotionCartLine{std::move(product_id), number_of(line, "unitPrice"),
                                           quantity > 0 ? quantity : 0.0});
  }
  // A member's promotions are weighed under the segment of the customer the sale holds, never
  // under every segment a promotion names.
  cart.is_member = sale.customer_segment.has_value();
  cart.customer_segment = sale.customer_segment;
  return cart;
}

// The lines' own total, else the subtotal for a sale without lines.
double lines_total(const OrderAmounts& amounts, const std::vector<Json>& lines) {
  return lines.empty() ? amounts.subtotal : sum_line_totals(lines);
}

}  // namespace

bool holds_same_cart(const StandingSale& standing, const std::vector<Json>& lines) {
  if (standing.lines.size() != lines.size()) return false;
  auto same = [](double a, double b, double step) { return std::fabs(a - b) < step / 2; };
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& stored = standing.lines[i];
    const Json& line = lines[i];
    if (text_of(stored, "productId") != text_of(line, "productId") ||
        !same(number_of(stored, "quantity", 1), number_of(line, "quantity", 1), 0.001) ||
        !same(number_of(stored, "unitPrice"), number_of(line, "unitPrice"), 0.01) ||
        !same(number_of(stored, "lineTotal"), number_of(line, "lineTotal"), 0.01)) {
      return false;
    }
  }
  return true;
}

Status check_sale_totals(const OrderAmounts& amounts, const std::vector<Json>& lines) {
  const std::pair<double, const char*> figures[] = {
      {amounts.subtotal, "subtotal of the order"},
      {amounts.tax, "tax of the order"},
      {amounts.discount, "discount of the order"},
      {amounts.service_charge, "service charge of the order"},
      {amounts.delivery_charge, "delivery charge of the order"},
      {amounts.total, "total of the order"},
  };
  for (const auto& [figure, field] : figures) {
    if (figure < 0) return invalid_amount(field, "must not be negative");
  }
  if (amounts.discount > lines_total(amounts, lines) + kHalfCent) {
    return invalid_amount("discount of the order", "must not be above the lines' total");
  }
  return {};
}

Status check_sale_overrides(const ApiState& state, const SaleUnderCheck& sale) {
  const std::vector<Json>& lines = *sale.lines;
  const PricedSale priced{sale.body, &sale.items, sale.lines,
                          sale.standing ? sale.standing->order_id : std::string()};
  std::optional<SaleCatalog> read;
  if (!sale.catalog) read = read_sale_catalog(state, priced);
  Result<SalePrices> own = sale_own_prices(sale.catalog ? *sale.catalog : *read, priced);
  if (!own.ok()) return std::move(own).error();
  if (sale.priced) *sale.priced = *own;
  std::vector<StandingPrice> standing = standing_prices(sale.standing);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!below_own_price(lines[i], own->lines[i])) continue;
    if (within_standing_price(lines[i], own->lines[i].unit + own->lines[i].modifiers, standing)) {
      continue;
    }
    if (Status allowed = require_permission(state, kPriceOverride); !allowed.ok()) return allowed;
    break;
  }

  // What the sale takes off: its discount, or more where its total falls short of its lines,
  // tax and charges (a total sent below them is a discount by another name).
  const OrderAmounts& amounts = *sale.amounts;
  const double gross = lines_total(amounts, lines) + amounts.tax + amounts.service_charge +
                       amounts.delivery_charge;
  const double taken = std::max(amounts.discount, gross - amounts.total);
  if (taken <= kTotalSlack) return {};
  double allowed = promotion_discount_for(state, promotion_cart_of(sale));
  if (sale.standing && holds_same_cart(*sale.standing, lines)) {
    allowed = std::max(allowed, sale.standing->discount);
  }
  if (taken <= allowed + kTotalSlack) return {};
  return require_permission(state, kDiscountOverride);
}

bool sale_is_paid(const OrderAmounts& amounts, double tendered, double due,
                  bool free_at_own_prices) {
  // Both comparisons are false when either side is NaN.
  const bool covered = amounts.amount_paid >= due && tendered >= due;
  if (amounts.total > 0) return covered;
  return amounts.total == 0 && (amounts.discount > 0 || free_at_own_prices) && covered;
}

}  // namespace pos
