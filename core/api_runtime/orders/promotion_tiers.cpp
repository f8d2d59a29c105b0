/*
 * Turns loosely typed JSON into the values a promotion is computed from. best_threshold_tier runs
 * the entries of the rule's tier array through evaluate_threshold_tier and keeps one winner, while
 * read_promotion_cart_line reads a cart line on its own. Nothing here keeps state, and unusable
 * input comes back as nullopt or as a default.
 */
#include "core/api_runtime/orders/promotion_tiers.h"

#include <algorithm>
#include <cmath>

#include "core/base/text_helpers.h"

namespace pos {
namespace {

// A line weighs its real quantity: a JSON number above 0 as it is (0.2 of a kilo is 0.2), 0 or
// below (or not finite) weighs nothing; a text or no member reads 1.
double cart_quantity(const Json& line) {
  auto member = line.find("quantity");
  if (member == line.end() || !member->is_number()) return 1;
  const double value = member->get<double>();
  return std::isfinite(value) && value > 0 ? value : 0.0;
}

}  // namespace

std::optional<ThresholdTier> evaluate_threshold_tier(const Json& tier, double subtotal) {
  if (!tier.is_object()) return std::nullopt;
  std::optional<double> minimum = json_field_f64(tier, "minimumSubtotal");
  // The minimum is inclusive: a subtotal of 500 reaches a tier whose minimum is 500.
  if (!minimum || subtotal < *minimum) return std::nullopt;
  if (std::optional<double> amount = json_field_f64(tier, "discountAmount")) {
    return ThresholdTier{*minimum, *amount};
  }
  if (std::optional<double> percent = json_field_f64(tier, "discountPercent")) {
    // A subtotal of 2000 at 10 percent gives 2000 * 10 / 100 = 200.
    return ThresholdTier{*minimum, subtotal * *percent / 100};
  }
  return std::nullopt;
}

std::optional<ThresholdTier> best_threshold_tier(const std::optional<Json>& rule_config,
                                                 double subtotal) {
  if (!rule_config || !rule_config->is_object()) return std::nullopt;
  auto tiers = rule_config->find("thresholdTiers");
  if (tiers == rule_config->end() || !tiers->is_array()) return std::nullopt;
  std::optional<ThresholdTier> best;
  for (const Json& tier : *tiers) {
    std::optional<ThresholdTier> applied = evaluate_threshold_tier(tier, subtotal);
    if (!applied) continue;
    // The minimum decides, not the discount: at subtotal 2500, a tier from 2000 worth 150 beats
    // one from 1000 worth 200.
    if (!best || applied->minimum_subtotal >= best->minimum_subtotal) best = applied;
  }
  return best;
}

std::optional<PromotionCartLine> read_promotion_cart_line(const Json& line) {
  std::optional<std::string_view> product_id = json_field_str(line, "productId");
  if (!product_id) return std::nullopt;
  // Trimmed before the emptiness test, so an id made of spaces is refused just as a missing one
  // is.
  std::string_view trimmed = trim_unicode(*product_id);
  if (trimmed.empty()) return std::nullopt;

  PromotionCartLine cart_line;
  cart_line.product_id = std::string(trimmed);
  cart_line.unit_price = json_field_f64(line, "unitPrice").value_or(0);
  cart_line.quantity = cart_quantity(line);
  return cart_line;
}

}  // namespace pos
