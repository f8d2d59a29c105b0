/*
 * Turns stored rows and request bodies into typed values and prices a row against a cart. The two
 * readers come first; promotion_raw_discount then narrows the cart to the eligible lines where the
 * type works on lines and applies that type's formula. Its result goes through
 * clamped_promotion_discount before promotion_description puts it into words. The threshold tier
 * is the one side result: the pricing fills it and the description reads it, so they must run in
 * that order.
 */
#include "core/api_runtime/orders/promotion_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

// A stored row's field under its camelCase key, else under its column name, by one reader.
template <typename Reader>
auto row_field(const Json& row, std::string_view key, std::string_view column, Reader read) {
  // The column is tried whenever the camelCase key gives no reading, so a value present there but
  // unreadable falls through as well.
  auto value = read(row, key);
  if (!value) value = read(row, column);
  return value;
}

std::optional<std::string> text_reading(const Json& object, std::string_view key) {
  return json_field_string(object, key);
}
std::optional<double> number_reading(const Json& object, std::string_view key) {
  return json_field_f64(object, key);
}

// A rule member read as an integer, `fallback` without a rule or without the member.
int64_t rule_integer(const std::optional<Json>& rule, std::string_view key, int64_t fallback) {
  if (!rule) return fallback;
  std::optional<double> number = number_reading(*rule, key);
  return number ? promotion_integer(*number) : fallback;
}

// The smaller of two amounts; NaN when either is, so an unreadable amount never turns into a
// discount of the whole subtotal.
double smaller(double a, double b) {
  // std::min alone would depend on the argument order, since every comparison with NaN is false:
  // min(NaN, 50) is NaN but min(50, NaN) is 50.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return std::min(a, b);
}

double quantity_of(const PromotionCartLine& line) { return line.quantity; }

// The whole units of a line, which the rules that count units (buy and get, bundles) count: a
// line of 2.5 holds 2, one of 0.2 none; saturated to the signed range.
int64_t whole_units(const PromotionCartLine& line) {
  // Negative and NaN quantities end as 0 units, so a line cannot lower the discount through its
  // count.
  return std::max<int64_t>(0, promotion_integer(std::floor(line.quantity)));
}

// Free units per line, never pooled across lines: every (buy + get) units give `get` free.
double buy_and_get_discount(const PromotionRow& row, const std::vector<PromotionCartLine>& lines) {
  // Both counts are raised to at least 1, which keeps the group at 2 or more and the division
  // below away from zero.
  const int64_t buy = std::max<int64_t>(1, rule_integer(row.rule_config, "buyQuantity", 1));
  const int64_t get = std::max<int64_t>(1, rule_integer(row.rule_config, "getQuantity", 1));
  double discount = 0;
  for (const PromotionCartLine& line : lines) {
    // A group larger than any quantity gives nothing free; the sum of two saturated counts
    // would not fit.
    if (buy > std::numeric_limits<int64_t>::max() - get) continue;
    const int64_t group = buy + get;
    // (quantity / group) × get ≤ quantity, so the product fits.
    const int64_t free_units = (whole_units(line) / group) * get;
    discount += static_cast<double>(free_units) * line.unit_price;
  }
  return discount;
}

// The units priced from the highest down, cut into groups of N; each complete group is worth its
// price sum above the bundle price. Lines are walked as runs of one price rather than unit by
// unit, so a quantity of millions costs no more than a quantity of one.
double bundle_discount(const PromotionRow& row, const std::vector<PromotionCartLine>& lines) {
  // At least 1, because the run loop divides by it.
  const int64_t size = std::max<int64_t>(1, rule_integer(row.rule_config, "bundleQuantity", 2));
  std::vector<std::pair<double, int64_t>> runs;
  runs.reserve(lines.size());
  for (const PromotionCartLine& line : lines) runs.emplace_back(line.unit_price, whole_units(line));
  // Highest price first, so the dearest units share a group. For 3 at 10.00, four units at 5.00
  // and two at 4.00 give 15 - 10 = 5 from the first group and 5 + 4 + 4 - 10 = 3 from the second,
  // 8.00 in all.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  double discount = 0;
  double group_sum = 0;
  int64_t group_count = 0;
  // A group cheaper than the bundle price counts as 0 instead of eating into the discount of the
  // others.
  auto close_group = [&] {
    discount += std::fmax(0.0, group_sum - row.value);
    group_sum = 0;
    group_count = 0;
  };
  for (const auto& [price, quantity] : runs) {
    int64_t left = quantity;
    // A group left open by a dearer run is filled first. If this run is too short to complete it,
    // nothing is left over and the group stays open for the next price.
    if (group_count > 0) {
      const int64_t taken = std::min(left, size - group_count);
      group_sum += static_cast<double>(taken) * price;
      group_count += taken;
      left -= taken;
      if (group_count == size) close_group();
    }
    const int64_t whole_groups = left / size;
    if (whole_groups > 0) {
      discount += static_cast<double>(whole_groups) *
                  std::fmax(0.0, static_cast<double>(size) * price - row.value);
      left -= whole_groups * size;
    }
    // Units can be left here only when no group is open, because an open one would have taken them
    // or been closed above. That is why the sum and count are set and not added to.
    if (left > 0) {
      group_sum = static_cast<double>(left) * price;
      group_count = left;
    }
  }
  return discount;  // a last group short of N prices counts for nothing
}

double member_discount(const PromotionRow& row, const PromotionCart& cart,
                       const std::vector<PromotionCartLine>& lines) {
  if (!cart.is_member) return 0;
  double discount = 0;
  // Without a rule the row's value is a percentage off the eligible lines, for a member of any
  // segment.
  if (!row.rule_config) {
    for (const PromotionCartLine& line : lines) {
      discount += row.value / 100 * quantity_of(line) * line.unit_price;
    }
    return discount;
  }
  const Json& rule = *row.rule_config;
  std::optional<std::string_view> segment = json_field_str(rule, "customerSegment");
  // A cart without a segment compares unequal to any text, so a rule that names a segment gives
  // such a member nothing.
  if (segment && !segment->empty() && cart.customer_segment != *segment) return 0;
  std::optional<double> member_price = number_reading(rule, "memberPrice");
  const double percent = number_reading(rule, "memberDiscountPercent").value_or(row.value);
  for (const PromotionCartLine& line : lines) {
    // A member price takes precedence over the percentage. At 8.00, two units of 10.00 save 4.00,
    // while a line already priced at 6.00 saves 0 and not a negative amount.
    discount += member_price
                    ? quantity_of(line) * std::fmax(0.0, line.unit_price - *member_price)
                    : quantity_of(line) * line.unit_price * percent / 100;
  }
  return discount;
}

}  // namespace

int64_t promotion_integer(double number) {
  if (std::isnan(number)) return 0;
  // This bound is 2 to the power 63, one above the largest int64_t, which a double cannot hold
  // exactly. Both limits are tested before the cast, since casting a number out of range is
  // undefined behaviour.
  if (number >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (number <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

PromotionRow read_promotion_row(const Json& row) {
  PromotionRow promotion;
  if (std::optional<std::string_view> id = json_field_str(row, "id")) {
    promotion.id = std::string(trim_unicode(*id));
  }
  promotion.name = text_reading(row, "name").value_or("Promotion");
  if (auto coupon = row_field(row, "couponCode", "coupon_code", text_reading)) {
    promotion.coupon_code = upper_text(*coupon);
  }
  // Without a readable type the row stays kOrderAmountOff, the struct's default.
  if (std::optional<double> type = number_reading(row, "type")) {
    promotion.type = promotion_integer(*type);
  }
  promotion.value = number_reading(row, "value").value_or(0);
  promotion.minimum_subtotal =
      row_field(row, "minimumSubtotal", "minimum_subtotal", number_reading);
  promotion.product_id = row_field(row, "productId", "product_id", text_reading);
  // The rule is stored as JSON text. If it does not parse to an object the row is still used,
  // priced as one without a rule.
  if (auto rule = row_field(row, "ruleConfig", "rule_config", text_reading)) {
    promotion.rule_config = promotion_rule_config(*rule);
  }
  promotion.starts_at = row_field(row, "startsAt", "starts_at", text_reading);
  promotion.ends_at = row_field(row, "endsAt", "ends_at", text_reading);
  return promotion;
}

std::optional<Json> promotion_rule_config(const std::string& text) {
  // With exceptions switched off, malformed text gives a discarded value, which is not an object
  // and so fails the test below.
  Json rule = Json::parse(text, nullptr, false);
  if (!rule.is_object()) return std::nullopt;
  return rule;
}

PromotionCart read_promotion_cart(const Json& body) {
  PromotionCart cart;
  if (!body.is_object()) return cart;
  for (const char* key : {"subtotalAmount", "subtotal", "cartSubtotal"}) {
    if (std::optional<double> subtotal = number_reading(body, key)) {
      cart.subtotal = *subtotal;
      break;
    }
  }
  if (auto coupon = text_reading(body, "couponCode")) cart.coupon_code = upper_text(*coupon);
  if (auto items = body.find("items"); items != body.end() && items->is_array()) {
    for (const Json& item : *items) {
      if (auto line = read_promotion_cart_line(item)) cart.lines.push_back(std::move(*line));
    }
  }
  auto member = body.find("isMember");
  // Only a JSON true makes a member; the text "true" or the number 1 does not.
  cart.is_member = member != body.end() && member->is_boolean() && member->get<bool>();
  cart.customer_segment = text_reading(body, "customerSegment");
  return cart;
}

std::vector<PromotionCartLine> eligible_cart_lines(const PromotionRow& row,
                                                   const std::vector<PromotionCartLine>& lines) {
  std::vector<std::string> ids;
  if (row.product_id) ids.push_back(*row.product_id);
  if (row.rule_config) {
    auto listed = row.rule_config->find("eligibleProductIds");
    if (listed != row.rule_config->end() && listed->is_array()) {
      for (const Json& id : *listed) {
        if (id.is_string()) ids.push_back(id.get<std::string>());
      }
    }
  }
  if (ids.empty()) return lines;
  std::vector<PromotionCartLine> eligible;
  // Walking the lines and not the ids keeps the cart's order and takes a line once even if its
  // product is listed twice.
  for (const PromotionCartLine& line : lines) {
    if (std::find(ids.begin(), ids.end(), line.product_id) != ids.end()) eligible.push_back(line);
  }
  return eligible;
}

double promotion_raw_discount(const PromotionRow& row, const PromotionCart& cart,
                              std::optional<ThresholdTier>& tier) {
  // Cleared first, so a tier from an earlier row cannot reach this row's description.
  tier.reset();
  const double subtotal = cart.subtotal;
  switch (row.type) {
    case kOrderAmountOff:
      return smaller(row.value, subtotal);
    case kOrderPercentOff:
    // Priced like an order percentage; the coupon itself is matched by choose_promotion before the
    // row gets here.
    case kCouponPercentOff:
      return subtotal * row.value / 100;
    case kItemAmountOff: {
      double discount = 0;
      for (const PromotionCartLine& line : eligible_cart_lines(row, cart.lines)) {
        discount += row.value * quantity_of(line);
      }
      return discount;
    }
    case kItemPercentOff: {
      double discount = 0;
      for (const PromotionCartLine& line : eligible_cart_lines(row, cart.lines)) {
        discount += row.value / 100 * quantity_of(line) * line.unit_price;
      }
      return discount;
    }
    case kBuyAndGet:
      return buy_and_get_discount(row, eligible_cart_lines(row, cart.lines));
    case kMixAndMatchBundle:
      return bundle_discount(row, eligible_cart_lines(row, cart.lines));
    case kThresholdAmountOff:
    case kThresholdPercentOff: {
      tier = best_threshold_tier(row.rule_config, subtotal);
      // A tier replaces the row's own value entirely; the two are not added.
      if (tier) return tier->discount;
      return row.type == kThresholdAmountOff ? smaller(row.value, subtotal)
                                             : subtotal * row.value / 100;
    }
    case kMemberPricing:
      return member_discount(row, cart, eligible_cart_lines(row, cart.lines));
    default:
      return 0;
  }
}

double clamped_promotion_discount(double raw, double subtotal) {
  double capped = smaller(raw, subtotal);
  // NaN needs its own test, as it would pass the comparison with 0. A raw 5.00 on a subtotal of
  // 2.00 becomes 2.00, and 0.004 rounds to 0, which choose_promotion then drops.
  if (std::isnan(capped) || capped <= 0) return 0;
  return round_to_cents(capped);
}

std::string promotion_description(const PromotionRow& row, double discount,
                                  const std::optional<ThresholdTier>& tier) {
  const std::string& name = row.name;
  switch (row.type) {
    case kBuyAndGet:
      return name + ": buy " + std::to_string(rule_integer(row.rule_config, "buyQuantity", 1)) +
             ", get " + std::to_string(rule_integer(row.rule_config, "getQuantity", 1)) +
             " on eligible items";
    case kMixAndMatchBundle:
      return name + ": " + std::to_string(rule_integer(row.rule_config, "bundleQuantity", 2)) +
             " eligible items for " + two_decimals(row.value);
    case kThresholdAmountOff:
    case kThresholdPercentOff:
      if (tier) {
        return name + ": threshold discount for subtotal over " +
               two_decimals(tier->minimum_subtotal);
      }
      return row.type == kThresholdAmountOff
                 ? name + ": " + two_decimals(row.value) + " threshold discount"
                 : name + ": " + display_number(row.value) + "% threshold discount";
    case kMemberPricing:
      return name + ": member pricing on eligible items";
    default:
      // Shows the money taken off and not the row's value: 10 percent of 50.00 reads "5.00
      // discount applied".
      return name + ": " + two_decimals(discount) + " discount applied";
  }
}

}  // namespace pos
