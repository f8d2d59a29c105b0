/*
 * Checks how one threshold tier is weighed against a subtotal, how the best of a rule's tiers is
 * picked, and how one cart line is read. All of it works on parsed JSON and plain numbers, with no
 * store or clock behind it. Tier results are turned into pairs of minimum and discount before they
 * are compared. An empty result means that the input does not apply or cannot be read, which is
 * kept apart from a discount or quantity of 0.
 */
#include "core/api_runtime/orders/promotion_tiers.h"

#include <gtest/gtest.h>

#include <limits>

namespace pos {
namespace {

// A pair of optionals can be compared with == in one step, so an absent tier and wrong numbers
// fail in the same check.
std::optional<std::pair<double, double>> as_pair(const std::optional<ThresholdTier>& tier) {
  if (!tier) return std::nullopt;
  return std::pair{tier->minimum_subtotal, tier->discount};
}

// Ten percent of 250 gives 25. At exactly 100 the tier already applies, and its amount of 15 goes
// before its percent. An amount of "x" is no number, so 20 percent of 150 gives 30. Number texts
// are accepted, but not " 100" with its leading space, and a tier without a readable minimum does
// not apply.
TEST(EvaluateThresholdTier, AppliesFromItsMinimumWithAnAmountBeforeAPercent) {
  struct Case {
    const char* tier;
    double subtotal;
    std::optional<std::pair<double, double>> result;
  };
  const Case cases[] = {
      {R"({"minimumSubtotal":100,"discountPercent":10})", 250, std::pair{100.0, 25.0}},
      {R"({"minimumSubtotal":"100","discountAmount":"15","discountPercent":10})", 100,
       std::pair{100.0, 15.0}},
      {R"({"minimumSubtotal":100,"discountAmount":"x","discountPercent":"20"})", 150,
       std::pair{100.0, 30.0}},
      {R"({"minimumSubtotal":100,"discountPercent":10})", 99.99, std::nullopt},
      {R"({"discountAmount":5})", 250, std::nullopt},
      {R"({"minimumSubtotal":" 100","discountAmount":5})", 250, std::nullopt},
      {R"({"minimumSubtotal":100})", 250, std::nullopt},
      {R"([100])", 250, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tier);
    EXPECT_EQ(as_pair(evaluate_threshold_tier(Json::parse(c.tier), c.subtotal)), c.result);
  }
}

TEST(BestThresholdTier, PicksTheHighestMinimumThatApplies) {
  // The highest minimum comes first, so picking by position would show. At 150 both tiers of 100
  // apply and the later one wins with 12, though the rule does not compare discounts.
  const Json tiers = Json::parse(R"({"thresholdTiers":[
      {"minimumSubtotal":200,"discountAmount":30},
      {"minimumSubtotal":100,"discountAmount":10},
      {"minimumSubtotal":100,"discountAmount":12}]})");
  struct Case {
    const char* name;
    // Empty stands for a promotion without a rule, which is a different case from a rule of the
    // wrong type.
    std::optional<Json> rule;
    double subtotal;
    std::optional<std::pair<double, double>> result;
  };
  const Case cases[] = {
      {"above both", tiers, 250, std::pair{200.0, 30.0}},
      {"between, later of equal minimums", tiers, 150, std::pair{100.0, 12.0}},
      {"below all", tiers, 50, std::nullopt},
      {"empty tiers", Json::parse(R"({"thresholdTiers":[]})"), 250, std::nullopt},
      {"tiers not an array", Json::parse(R"({"thresholdTiers":{}})"), 250, std::nullopt},
      {"tier without minimum", Json::parse(R"({"thresholdTiers":[{"discountAmount":5}]})"), 250,
       std::nullopt},
      {"rule not an object", Json::array(), 250, std::nullopt},
      {"no rule", std::nullopt, 250, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_pair(best_threshold_tier(c.rule, c.subtotal)), c.result);
  }
}

// A missing quantity, or one sent as text, counts as 1, while a negative one becomes 0. Fractions
// such as 0.2 are kept, and large values are not cut to an integer range.
TEST(ReadPromotionCartLine, ReadsEachLinesRealQuantity) {
  struct Case {
    const char* line;
    double quantity;
  };
  const Case cases[] = {
      {R"({"productId":"p","quantity":3})", 3},
      {R"({"productId":"p","quantity":3.0})", 3},
      {R"({"productId":"p","quantity":2.5})", 2.5},
      {R"({"productId":"p","quantity":0.2})", 0.2},
      {R"({"productId":"p","quantity":"3"})", 1},
      {R"({"productId":"p","quantity":0})", 0},
      {R"({"productId":"p","quantity":-4})", 0},
      {R"({"productId":"p"})", 1},
      {R"({"productId":"p","quantity":1e30})", 1e30},
      {R"({"productId":"p","quantity":18446744073709551615})", 18446744073709551615.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<PromotionCartLine> line = read_promotion_cart_line(Json::parse(c.line));
    // The line is dereferenced next, so an unread line has to end the test here.
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->quantity, c.quantity);
  }
}

TEST(ReadPromotionCartLine, NeedsANonBlankTextProductId) {
  // Trimming also takes the no-break space at the end, which is not an ASCII blank.
  std::optional<PromotionCartLine> line =
      read_promotion_cart_line(Json::parse(R"({"productId":" p1\u00a0","unitPrice":"2.5"})"));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->product_id, "p1");
  EXPECT_EQ(line->unit_price, 2.5);
  // A price that cannot be read becomes 0 and the line is still returned; only the product id
  // decides whether a line counts.
  EXPECT_EQ(
      read_promotion_cart_line(Json::parse(R"({"productId":"p","unitPrice":"x"})"))->unit_price, 0);

  // Covers a blank id, an id that is a number, a missing id and a line that is not an object.
  for (const char* unread : {R"({"productId":"   ","quantity":1})", R"({"productId":7})",
                             R"({"quantity":1})", R"(["p"])"}) {
    EXPECT_FALSE(read_promotion_cart_line(Json::parse(unread))) << unread;
  }
}

}  // namespace
}  // namespace pos
