#pragma once
// The readers the promotion calculation rests on: the threshold tiers of a promotion's rule
// configuration and the cart line of a promotion limited to some products.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/json_fields.h"

namespace pos {

struct ThresholdTier {
  double minimum_subtotal = 0;
  double discount = 0;
};

// The tier's minimum and its discount for this subtotal: `discountAmount` when readable, else
// subtotal × `discountPercent` / 100. Nothing when the tier is not an object, has no readable
// `minimumSubtotal` or neither discount, or the subtotal is below the minimum. Numbers are JSON
// numbers or texts that parse in full.
std::optional<ThresholdTier> evaluate_threshold_tier(const Json& tier, double subtotal);

// Of the rule's `thresholdTiers` that apply, the one with the largest minimum (the later one on a
// tie); nothing without a rule object, without a tier array, or when no tier applies.
std::optional<ThresholdTier> best_threshold_tier(const std::optional<Json>& rule_config,
                                                 double subtotal);

struct PromotionCartLine {
  std::string product_id;
  double unit_price = 0;
  double quantity = 1;  // the real quantity, never below 0
};

// Nothing unless the line is an object whose `productId` is a text that is not blank (the trimmed
// text is used). `unitPrice` as for the tiers, else 0; `quantity` a JSON number above 0 as it is
// (a fraction too), 0 for one at or below 0, and 1 for a text or no member.
std::optional<PromotionCartLine> read_promotion_cart_line(const Json& line);

}  // namespace pos
