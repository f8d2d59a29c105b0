// The checkout's promotion for a cart, over promotion rows seeded on a retail store with the clock
// pinned: the types, coupons, minimums, validity dates, ties, and what is never answered.
#include "core/api_runtime/orders/promotion_calculation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/orders/promotion_rules.h"
#include "platform/clock.h"
#include "tests/api_runtime/orders/promotion_store_fixture.h"
#include "tests/support/settable_clock.h"

namespace pos {
namespace {

// One stored promotion; absent texts are NULL.
struct Row {
  // Fields follow the order of the insert in seed, and the cases fill them by position, so moving
  // one shifts the meaning of the table rows below.
  const char* id;
  const char* name;
  int type;
  // Kept as text so that a case can store something that is not a number, such as "nan".
  const char* value;
  // The rule as raw JSON text, which lets a case store text that does not parse.
  const char* rule = nullptr;
  const char* coupon = nullptr;
  const char* minimum = nullptr;
  const char* starts = nullptr;
  const char* ends = nullptr;
};

// The null check comes first because a missing text has to reach the insert as an empty parameter,
// not as text built from a null pointer.
WriteParam text_or_null(const char* text) {
  return text == nullptr ? WriteParam() : WriteParam(text);
}

// Runs the calculation handler against rows written straight into the table. The clock stands
// still for the length of a test, so the date cases give the same result on any day.
class PromotionCalculation : public testing_support::PromotionStoreTest {
 protected:
  void SetUp() override {
    // The base opens the store that seed and calculate work on, so it has to run before them.
    PromotionStoreTest::SetUp();
    // The time of day matters as well as the date: at 08:00 a plain date of 2026-06-01, read as
    // midnight, already lies in the past.
    platform::set_wall_clock_for_tests(
        [] { return platform::ticks_from_unix_ms(1780300800000); });  // 2026-06-01T08:00:00Z
  }
  void TearDown() override {
    // An empty function takes the pinned time away again, so it does not leak into tests that run
    // later in the same process.
    platform::set_wall_clock_for_tests({});
    PromotionStoreTest::TearDown();
  }

  // Replaces the whole table, so a case is decided by its own rows alone. Writing by SQL goes
  // around create_promotion and its checks, which is how a value such as "nan" or a broken rule
  // gets in. The rows share created_at 0, so creation time cannot settle a tie between them.
  void seed(const std::vector<Row>& promotions) {
    run("DELETE FROM promotions");
    for (const Row& row : promotions) {
      run("INSERT INTO promotions (id, tenant_id, name, type, value, rule_config, coupon_code, "
          "minimum_subtotal, starts_at, ends_at, is_active, created_at) "
          "VALUES (?1, 'local-tenant', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, 0)",
          {row.id, row.name, std::to_string(row.type), row.value, text_or_null(row.rule),
           text_or_null(row.coupon), text_or_null(row.minimum), text_or_null(row.starts),
           text_or_null(row.ends)});
    }
  }
  // Calls the handler directly with no route arguments, so neither routing nor permissions play a
  // part here.
  ApiResponse calculate(const std::string& body) {
    return calculate_promotions(state_, request("POST", body), RouteArgs{});
  }
};

// Items of one product line per price, one unit each.
std::string unit_items(std::initializer_list<double> prices) {
  // Distinct product ids keep the prices on separate lines: {8, 10} becomes p1 at 8 and p2 at 10,
  // one unit each.
  Json items = Json::array();
  int index = 0;
  for (double price : prices) {
    items.push_back(
        {{"productId", "p" + std::to_string(++index)}, {"unitPrice", price}, {"quantity", 1}});
  }
  return items.dump();
}

// Type 1 takes its value as an amount off the order, so a cart of 300 comes to 290.
const Row kTenOff{"ten", "Ten off", 1, "10"};
// Leaves out subtotal and total, so it fits a cart of any size when compared member by member.
constexpr const char* kNoPromotion =
    R"({"appliedPromotions":[],"description":"No applicable promotion found.","discountAmount":0,
        "explanationLines":["No applicable promotion found."],"promotionId":null})";
// The answer when a coupon was given but did not lead to a discount. It holds the subtotal of 300,
// so it only fits carts of that amount, and the total stays equal to it.
constexpr const char* kNotMet =
    R"({"appliedPromotions":[],"description":"Promotion requirements were not met.",
        "discountAmount":0,"explanationLines":["Promotion requirements were not met."],
        "promotionId":null,"subtotal":300,"total":300})";

TEST_F(PromotionCalculation, TheWholeAnswerOfAnAppliedPromotion) {
  seed({kTenOff});
  ApiResponse answer = calculate(R"({"subtotalAmount":300})");
  ASSERT_EQ(answer.status, 200u);
  // Compares the complete object, so an added or missing member fails here, unlike in the table
  // below, where only named members are compared.
  EXPECT_EQ(json_of(answer), Json::parse(R"({
      "appliedPromotions":[{"discountAmount":10,"explanation":"Ten off: 10.00 discount applied",
                            "name":"Ten off","promotionId":"ten"}],
      "description":"Ten off: 10.00 discount applied","discount":10,"discountAmount":10,
      "explanationLines":["Ten off: 10.00 discount applied","Discount applied: 10.00"],
      "promotionId":"ten","subtotal":300,"total":290})"));
  // Parsed objects are equal whatever their key order, so the raw text is searched. Offset 1 is
  // the place right after the opening brace, which makes this the first key.
  EXPECT_EQ(answer.body.find("\"appliedPromotions\""), 1u) << "keys in byte order";
}

// Bundles take the dearest units first: of 8, 10, 6, 9 and 7 the three dearest make 27, and a
// price of 20 saves 7. Four units at 10 and two at 5 form 30 and 20, saving 10 and 0. With no
// bundleQuantity the size is 2, and a quantity of 10^15 has to be worked out by arithmetic, since
// listing the units one by one would exhaust memory; the result is then capped at 300.
TEST_F(PromotionCalculation, OneTableOfCarts) {
  // Seven units hold two whole groups of three, so two units at 10 are free and the discount is
  // 20. Two lines of two units hold no group, as units are counted per line. When the rule text
  // does not parse, buy 1 get 1 applies: three free units of seven, or 30.
  const std::string bogo_rule = R"({"buyQuantity":2,"getQuantity":1})";
  // A subtotal of 250 meets both minimums and takes 15 percent of the higher tier, 37.5. A
  // subtotal of 80 meets neither, so the row's own value of 5 percent applies and gives 4.
  const std::string tiers =
      R"({"thresholdTiers":[{"minimumSubtotal":100,"discountPercent":10},)"
      R"({"minimumSubtotal":200,"discountPercent":15}]})";
  // Both conditions must hold: isMember is true and the segment matches after trimming, letter
  // case included. One unit at 100, the quantity being left out, then gives 10.
  const std::string gold = R"({"customerSegment":"tier-gold","memberDiscountPercent":10})";
  // Coupon cases pair a coupon row with the larger Ten off row. A matching code picks the coupon
  // row even though it gives only 5, and a code that fails does not fall back to Ten off.
  // Upper-casing is the full Unicode kind, where one sharp s becomes two letters S.
  struct Case {
    const char* label;
    // Order matters for ties. On 300, 3.333 percent is 9.999, or 10.00 to the cent, and the first
    // row keeps the win; 3.34 percent is 10.02 and takes it.
    std::vector<Row> rows;
    // Date limits are inclusive to the second: an end of 08:00:00Z still counts at 08:00, while an
    // end given as the plain date means midnight and has passed. The minimum is inclusive too, so
    // 300 meets 300 but not 301.
    std::string body;
    std::string expected;  // members of the answer
  } cases[] = {
      {"an amount off is capped at the subtotal", {{"big", "Big", 1, "500"}},
       R"({"subtotalAmount":300})", R"({"discountAmount":300,"total":0})"},
      {"an item amount off counts units, capped", {{"item", "Item", 3, "50"}},
       R"({"subtotal":"300","items":[{"productId":"a","unitPrice":40,"quantity":3},)"
       R"({"productId":"b","unitPrice":30,"quantity":4}]})",
       R"({"discountAmount":300,"total":0,"subtotal":300})"},
      {"buy two get one, per line", {{"bogo", "BOGO", 6, "0", bogo_rule.c_str()}},
       R"({"subtotalAmount":300,"items":[{"productId":"a","unitPrice":10,"quantity":7}]})",
       R"({"discountAmount":20,"description":"BOGO: buy 2, get 1 on eligible items"})"},
      {"units of two lines are not pooled", {{"bogo", "BOGO", 6, "0", bogo_rule.c_str()}},
       R"({"subtotalAmount":300,"items":[{"productId":"a","unitPrice":10,"quantity":2},)"
       R"({"productId":"b","unitPrice":10,"quantity":2}]})",
       kNoPromotion},
      {"a rule that is not JSON is no rule", {{"bogo", "BOGO", 6, "0", "{not json"}},
       R"({"subtotalAmount":300,"items":[{"productId":"a","unitPrice":10,"quantity":7}]})",
       R"({"discountAmount":30,"description":"BOGO: buy 1, get 1 on eligible items"})"},
      {"a bundle of the three dearest", {{"mix", "Mix", 7, "20", R"({"bundleQuantity":3})"}},
       R"({"subtotalAmount":300,"items":)" + unit_items({8, 10, 6, 9, 7}) + "}",
       R"({"discountAmount":7,"description":"Mix: 3 eligible items for 20.00"})"},
      {"bundles across lines of many units", {{"mix", "Mix", 7, "20", R"({"bundleQuantity":3})"}},
       R"({"subtotalAmount":300,"items":[{"productId":"b","unitPrice":5,"quantity":2},)"
       R"({"productId":"a","unitPrice":10,"quantity":4}]})",
       R"({"discountAmount":10})"},
      {"a bundle of a huge quantity", {{"mix", "Mix", 7, "15"}},
       R"({"subtotalAmount":300,)"
       R"("items":[{"productId":"a","unitPrice":10,"quantity":1000000000000000}]})",
       R"({"discountAmount":300,"description":"Mix: 2 eligible items for 15.00"})"},
      {"the highest threshold tier that applies", {{"tier", "Tiers", 9, "5", tiers.c_str()}},
       R"({"subtotalAmount":250})",
       R"({"discountAmount":37.5,"total":212.5,
           "description":"Tiers: threshold discount for subtotal over 200.00"})"},
      {"a threshold percent without a tier", {{"tier", "Tiers", 9, "5", tiers.c_str()}},
       R"({"subtotalAmount":80})",
       R"({"discountAmount":4,"description":"Tiers: 5% threshold discount"})"},
      {"members only", {{"member", "Gold", 10, "10", gold.c_str()}},
       R"({"subtotalAmount":300,"isMember":false,"customerSegment":"tier-gold",)"
       R"("items":[{"productId":"a","unitPrice":100}]})",
       kNoPromotion},
      {"the segment is trimmed on the request", {{"member", "Gold", 10, "10", gold.c_str()}},
       R"({"subtotalAmount":300,"isMember":true,"customerSegment":" tier-gold ",)"
       R"("items":[{"productId":"a","unitPrice":100}]})",
       R"({"discountAmount":10,"description":"Gold: member pricing on eligible items"})"},
      {"the segment keeps its letter case", {{"member", "Gold", 10, "10", gold.c_str()}},
       R"({"subtotalAmount":300,"isMember":true,"customerSegment":"tier-Gold",)"
       R"("items":[{"productId":"a","unitPrice":100}]})",
       kNoPromotion},
      {"a coupon upper-cased on both sides", {kTenOff, {"c", "Coupon", 1, "5", nullptr, " bogo "}},
       R"({"subtotalAmount":300,"couponCode":"BOGO"})",
       R"({"promotionId":"c","discountAmount":5})"},
      {"a coupon fully upper-cased", {kTenOff, {"c", "Coupon", 1, "5", nullptr, "STRASSE"}},
       R"({"subtotalAmount":300,"couponCode":"stra\u00dfe"})", R"({"promotionId":"c"})"},
      {"an unknown coupon does not fall back", {kTenOff, {"c", "Coupon", 1, "5", nullptr, "SAVE"}},
       R"({"subtotalAmount":300,"couponCode":"NOPE"})", kNotMet},
      {"a coupon short of its minimum", {kTenOff, {"c", "Coupon", 1, "5", nullptr, "SAVE", "301"}},
       R"({"subtotalAmount":300,"couponCode":"save"})", kNotMet},
      {"without a coupon, coupon rows are ignored", {{"c", "Coupon", 1, "5", nullptr, "SAVE"}},
       R"({"subtotalAmount":300})", kNoPromotion},
      {"a minimum equal to the subtotal qualifies",
       {{"min", "Min", 1, "10", nullptr, nullptr, "300"}}, R"({"subtotalAmount":300})",
       R"({"promotionId":"min"})"},
      {"an end date of today has passed",
       {{"ended", "Ended", 1, "10", nullptr, nullptr, nullptr, nullptr, "2026-06-01"}},
       R"({"subtotalAmount":300})", kNoPromotion},
      {"a start date of today has begun",
       {{"new", "New", 1, "10", nullptr, nullptr, nullptr, "2026-06-01", "2026-06-01T08:00:00Z"}},
       R"({"subtotalAmount":300})", R"({"promotionId":"new"})"},
      {"a start tomorrow waits",
       {{"soon", "Soon", 1, "10", nullptr, nullptr, nullptr, "2026-06-02"}},
       R"({"subtotalAmount":300})", kNoPromotion},
      {"the first of two equal discounts", {{"a", "First", 1, "10"}, {"b", "Second", 2, "3.333"}},
       R"({"subtotalAmount":300})", R"({"promotionId":"a","discountAmount":10})"},
      {"a strictly larger discount wins", {{"a", "First", 1, "10"}, {"b", "Second", 2, "3.34"}},
       R"({"subtotalAmount":300})", R"({"promotionId":"b","discountAmount":10.02})"},
      {"an empty id list names no line",
       {{"item", "Item", 3, "5", R"({"eligibleProductIds":[""]})"}},
       R"({"subtotalAmount":300,"items":[{"productId":"a","unitPrice":10}]})", kNoPromotion},
      {"a listed product is eligible",
       {{"item", "Item", 3, "5", R"({"eligibleProductIds":[7,"b"]})"}},
       R"({"subtotalAmount":300,"items":[{"productId":"a","unitPrice":10},)"
       R"({"productId":" b ","unitPrice":10,"quantity":2}]})",
       R"({"discountAmount":10})"},
      {"a type outside the list never applies", {{"odd", "Odd", 42, "10"}},
       R"({"subtotalAmount":300})", kNoPromotion},
      {"a value that is not a number gives nothing", {{"nan", "NaN", 1, "nan"}},
       R"({"subtotalAmount":300})", kNoPromotion},
      {"a body that is not an object is an empty cart", {kTenOff}, "[1]",
       R"({"promotionId":null,"subtotal":0,"total":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the rows of the case before, so the cases do not depend on their order.
    seed(c.rows);
    ApiResponse answer = calculate(c.body);
    // A status other than 200 ends the whole test, since the body would not be an answer to
    // compare. The member checks below only record a failure and let the next case run.
    ASSERT_EQ(answer.status, 200u) << answer.body;
    expect_members(json_of(answer), Json::parse(c.expected));
  }
}

// Types 3, 4, 6, 7 and 10 work on cart lines, so an empty items list leaves them with nothing to
// discount, whatever the subtotal says.
TEST_F(PromotionCalculation, WithoutItemsOnlyOrderLevelTypesApply) {
  for (int type = 1; type <= 10; ++type) {
    SCOPED_TRACE(type);
    seed({{"row", "Row", type, "10"}});
    // The member flag is set so that type 10 fails for want of items and not for want of
    // membership.
    Json answer =
        json_of(calculate(R"({"subtotalAmount":300,"items":[],"isMember":true})"));
    const bool order_level = type == 1 || type == 2 || type == 5 || type == 8 || type == 9;
    // Checks both directions: an order level type must name the row, and the others must answer a
    // null promotionId.
    EXPECT_EQ(answer["promotionId"].is_null(), !order_level) << answer;
  }
}

TEST_F(PromotionCalculation, BadBodiesAndTillsWithoutTheTable) {
  seed({kTenOff});
  // Text that does not parse is refused, whereas valid JSON of the wrong shape, such as [1] in the
  // table above, is answered as an empty cart.
  ApiResponse broken = calculate("{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken).value("error", ""), "invalid_json");

  // Moves state_ to a second store in another folder, whose layout has no promotions table. The
  // seeded row stays behind in the first store.
  open_store(4);
  ApiResponse restaurant = calculate(R"({"subtotalAmount":300})");
  // The checkout still gets a normal answer without the table, so a restaurant cart is not held up
  // by an error.
  EXPECT_EQ(restaurant.status, 200u);
  expect_members(json_of(restaurant), Json::parse(kNoPromotion));
}

// Rows arrive under camelCase keys; rows handed over under the column names read the same.
TEST(PromotionRows, ReadUnderEitherSpelling) {
  // Gives numbers as text and pads the texts with spaces, so one row shows the conversions and the
  // trimming together.
  PromotionRow camel = read_promotion_row(Json::parse(
      R"({"id":" p1 ","couponCode":" save ","minimumSubtotal":"5","ruleConfig":"{\"a\":1}",
          "startsAt":20260601,"endsAt":" 2026-07-01 ","type":"2.9","productId":" x "})"));
  PromotionRow snake = read_promotion_row(Json::parse(
      R"({"id":" p1 ","coupon_code":" save ","minimum_subtotal":"5","rule_config":"{\"a\":1}",
          "starts_at":20260601,"ends_at":" 2026-07-01 ","type":"2.9","product_id":" x "})"));
  for (const PromotionRow& row : {camel, snake}) {
    EXPECT_EQ(row.id, "p1");
    // Neither row has a name, so the default is read.
    EXPECT_EQ(row.name, "Promotion");
    EXPECT_EQ(row.coupon_code, "SAVE");
    EXPECT_EQ(row.minimum_subtotal, 5);
    // Stops here when the rule is absent, as the next line dereferences it.
    ASSERT_TRUE(row.rule_config.has_value());
    EXPECT_EQ(*row.rule_config, Json::parse(R"({"a":1})"));
    EXPECT_EQ(row.starts_at, std::nullopt) << "a stored number is no date";
    EXPECT_EQ(row.ends_at, "2026-07-01");
    // The text "2.9" is read as a number and cut to 2, not rounded to 3.
    EXPECT_EQ(row.type, 2);
    EXPECT_EQ(row.product_id, "x");
  }
  PromotionRow odd = read_promotion_row(Json::parse(R"({"ruleConfig":"[1]","type":"1e300"})"));
  EXPECT_FALSE(odd.rule_config.has_value()) << "only an object is a rule";
  // 1e300 lies far outside 64 bits, where a plain cast would be undefined behaviour, so the result
  // is held at the largest integer.
  EXPECT_EQ(odd.type, INT64_MAX);
  // Cuts toward zero; rounding down would give -3.
  EXPECT_EQ(promotion_integer(-2.9), -2);
  EXPECT_EQ(promotion_integer(NAN), 0);
}

}  // namespace
}  // namespace pos
