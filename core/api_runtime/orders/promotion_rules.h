#pragma once
// What one promotion row is worth to a cart: the row as the calculation reads it, the lines it
// applies to, the discount of each promotion type before clamping, and the description the
// checkout shows. The readings never fail: a missing or malformed value counts as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/orders/promotion_tiers.h"
#include "core/base/json.h"

namespace pos {

enum PromotionType : int64_t {
  kOrderAmountOff = 1,
  kOrderPercentOff = 2,
  kItemAmountOff = 3,
  kItemPercentOff = 4,
  kCouponPercentOff = 5,
  kBuyAndGet = 6,
  kMixAndMatchBundle = 7,
  kThresholdAmountOff = 8,
  kThresholdPercentOff = 9,
  kMemberPricing = 10,
};

// A number as an integer: truncated toward zero, saturated to the signed 64-bit range, NaN 0.
int64_t promotion_integer(double number);

// A stored `promotions` row: each field under its camelCase key, else under its column name.
struct PromotionRow {
  std::string id;  // trimmed; empty when not text
  std::string name = "Promotion";
  std::optional<std::string> coupon_code;  // upper-cased
  int64_t type = kOrderAmountOff;
  double value = 0;
  std::optional<double> minimum_subtotal;
  std::optional<std::string> product_id;
  std::optional<Json> rule_config;       // only a JSON object
  std::optional<std::string> starts_at;  // text only; a stored number is ignored
  std::optional<std::string> ends_at;
};
PromotionRow read_promotion_row(const Json& row);

// The rule configuration text parsed; nothing unless it is a JSON object.
std::optional<Json> promotion_rule_config(const std::string& text);

// The cart as the calculation request carries it.
struct PromotionCart {
  double subtotal = 0;
  std::optional<std::string> coupon_code;  // upper-cased
  std::vector<PromotionCartLine> lines;    // the readable `items`, in order
  bool is_member = false;
  std::optional<std::string> customer_segment;  // trimmed
};
// Subtotal from `subtotalAmount`, `subtotal`, `cartSubtotal` (the first that reads), else 0; a
// body that is not an object is an empty cart.
PromotionCart read_promotion_cart(const Json& body);

// The cart lines the row applies to: every line when the row names no product (its own
// `productId` and the rule's `eligibleProductIds` strings, untrimmed), else the lines whose
// product id equals one of them.
std::vector<PromotionCartLine> eligible_cart_lines(const PromotionRow& row,
                                                   const std::vector<PromotionCartLine>& lines);

// The row's discount for the cart by its type, before it is clamped to the subtotal; 0 for a
// type outside 1 to 10. `tier` receives the threshold tier that replaced the plain discount of
// types 8 and 9, when one did.
double promotion_raw_discount(const PromotionRow& row, const PromotionCart& cart,
                              std::optional<ThresholdTier>& tier);

// The discount answered: the raw discount capped at the subtotal, rounded to cents (halves away
// from zero); 0 when it is not above 0 or not a number.
double clamped_promotion_discount(double raw, double subtotal);

// The checkout's line for the row: "<name>: ..." by type, `discount` being the row's rounded
// discount and `tier` the applied threshold tier.
std::string promotion_description(const PromotionRow& row, double discount,
                                  const std::optional<ThresholdTier>& tier);

}  // namespace pos
