/*
 * Pins down which JSON members count as an amount and how a refusal is worded. A body goes to
 * read_amount, which hands back a number, nothing or an error; check_amount_sign applies the sign
 * rule to a number already in hand. The refusals share the code invalid_amount, so only the
 * message tells a wrong sign from a value that is no number.
 */
#include "core/base/amounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace pos {
namespace {

TEST(SignedAmount, RefusesTheWrongSignAndWhatIsNotANumber) {
  using enum AmountSign;
  struct Case {
    Json value;
    AmountSign sign;
    std::optional<double> read;  // nothing: refused
    const char* message;
  } cases[] = {
      {5, above_zero, 5.0, ""},
      {"0.01", above_zero, 0.01, ""},
      {0, above_zero, std::nullopt, "The rate must be above 0."},
      {"-0", above_zero, std::nullopt, "The rate must be above 0."},
      {-3, above_zero, std::nullopt, "The rate must be above 0."},
      {0, zero_or_above, 0.0, ""},
      {"-0", zero_or_above, 0.0, ""},
      {-0.01, zero_or_above, std::nullopt, "The rate must be 0 or above."},
      {"NaN", zero_or_above, std::nullopt, "The rate must be a number."},
      {1e308, above_zero, std::nullopt, "The rate must be a number."},
      {"-inf", zero_or_above, std::nullopt, "The rate must be a number."},
  };
  // Zero is the dividing case: 0 fails above_zero but passes zero_or_above. 1e308 is finite, yet
  // it gets the same message as NaN, so the size of an amount is limited too.
  for (const Case& c : cases) {
    const std::string shown = c.value.dump();
    Result<std::optional<double>> read =
        read_amount(Json{{"rate", c.value}}, "rate", "rate", c.sign);
    if (c.read) {
      ASSERT_TRUE(read.ok()) << shown;
      ASSERT_TRUE(read->has_value()) << shown;
      EXPECT_EQ(**read, *c.read) << shown;
      // -0.0 compares equal to 0.0, so the sign bit needs its own check: "-0" must come out as
      // plain 0.
      EXPECT_FALSE(std::signbit(**read)) << shown;
    } else {
      ASSERT_FALSE(read.ok()) << shown;
      EXPECT_EQ(read.error().http_status, 400) << shown;
      EXPECT_EQ(read.error().code, "invalid_amount") << shown;
      EXPECT_EQ(read.error().message, c.message) << shown;
    }
  }
}

TEST(SignedAmount, AnAbsentOrWordMemberIsNothingWhateverTheSign) {
  // The word "ten" reads as nothing without an error, unlike "NaN" and "-inf", which are refused.
  for (const Json& body : {Json::object(), Json{{"rate", nullptr}}, Json{{"rate", "ten"}}}) {
    Result<std::optional<double>> read = read_amount(body, "rate", "rate", AmountSign::above_zero);
    ASSERT_TRUE(read.ok()) << body.dump();
    EXPECT_FALSE(read->has_value()) << body.dump();
  }
}

TEST(SignedAmount, ChecksAValueReadElsewhere) {
  EXPECT_TRUE(check_amount_sign(2, "points", AmountSign::above_zero).ok());
  EXPECT_EQ(check_amount_sign(-2, "points", AmountSign::zero_or_above).error().message,
            "The points must be 0 or above.");
  EXPECT_EQ(check_amount_sign(2e12, "points", AmountSign::zero_or_above).error().code,
            "invalid_amount");
}

}  // namespace
}  // namespace pos
