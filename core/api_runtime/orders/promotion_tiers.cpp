#include "core/api_runtime/orders/promotion_tiers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/text_helpers.h"

namespace pos {
namespace {

// A JSON integer as it is; a whole float saturated to the signed range; anything else (a
// fraction, a text, no member) reads 1.
int64_t cart_quantity(const Json& line) {
  auto member = line.find("quantity");
  if (member == line.end() || !member->is_number()) return 1;
  if (member->is_number_unsigned()) {
    return static_cast<int64_t>(
        std::min<uint64_t>(member->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  double value = member->get<double>();
  if (!std::isfinite(value) || std::trunc(value) != value) return 1;
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<ThresholdTier> evaluate_threshold_tier(const Json& tier, double subtotal) {
  if (!tier.is_object()) return std::nullopt;
  std::optional<double> minimum = json_field_f64(tier, "minimumSubtotal");
  if (!minimum || subtotal < *minimum) return std::nullopt;
  if (std::optional<double> amount = json_field_f64(tier, "discountAmount")) {
    return ThresholdTier{*minimum, *amount};
  }
  if (std::optional<double> percent = json_field_f64(tier, "discountPercent")) {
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
    if (!best || applied->minimum_subtotal >= best->minimum_subtotal) best = applied;
  }
  return best;
}

std::optional<PromotionCartLine> read_promotion_cart_line(const Json& line) {
  std::optional<std::string_view> product_id = json_field_str(line, "productId");
  if (!product_id) return std::nullopt;
  std::string_view trimmed = trim_unicode(*product_id);
  if (trimmed.empty()) return std::nullopt;

  PromotionCartLine cart_line;
  cart_line.product_id = std::string(trimmed);
  cart_line.unit_price = json_field_f64(line, "unitPrice").value_or(0);
  cart_line.quantity = std::max<int64_t>(cart_quantity(line), 1);
  return cart_line;
}

}  // namespace pos
