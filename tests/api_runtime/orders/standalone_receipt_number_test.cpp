/*
 * Checks that a standalone receipt number is the first fourteen ASCII digits of a time text
 * followed by a tail of 100 plus a random word mod 900, with the clock standing in when the random
 * source gives nothing.
 */
#include "core/api_runtime/orders/standalone_receipt_number.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/settable_clock.h"

namespace pos {
namespace {

RandomWordSource fixed(std::optional<uint32_t> word) {
  return [word] { return word; };
}

TEST(StandaloneReceiptNumber, IsTheTimeAsFourteenDigitsAndThreeRandomOnes) {
  // The tail starts at 100, so its first digit is 1 to 9.
  std::regex shape("^20261213003000[1-9][0-9]{2}$");
  for (int i = 0; i < 20; ++i) {
    std::string number = generate_standalone_receipt_number("2026-12-13T00:30:00Z");
    EXPECT_TRUE(std::regex_match(number, shape)) << number;
  }
}

TEST(StandaloneReceiptNumber, KeepsAtMostFourteenDigitsOfTheText) {
  EXPECT_EQ(generate_standalone_receipt_number("no digits here", fixed(5)), "105");
  EXPECT_EQ(generate_standalone_receipt_number("", fixed(5)), "105");
  EXPECT_EQ(generate_standalone_receipt_number("1234-5678-9012-3456-7890", fixed(5)),
            "12345678901234105");
  // The two Arabic-Indic digits are skipped, leaving 7 before the tail 105.
  EXPECT_EQ(generate_standalone_receipt_number("\u0661\u0662 7", fixed(5)), "7105");
}

TEST(StandaloneReceiptNumber, MapsTheRandomWordOntoOneHundredToNineHundredNinetyNine) {
  // 4294967295 mod 900 is 795, so the largest word ends in 895.
  for (auto [word, tail] : {std::pair<uint32_t, const char*>{0, "100"},
                            {899, "999"},
                            {900, "100"},
                            {4294967295u, "895"}}) {
    EXPECT_EQ(generate_standalone_receipt_number("2026", fixed(word)), std::string("2026") + tail)
        << word;
  }
}

TEST(StandaloneReceiptNumber, FallsBackToTheClockWhenTheRandomSourceFails) {
  // 123400 ns after the epoch: 123400 mod 900 is 100.
  platform::set_wall_clock_for_tests([] { return platform::kUnixEpochTicks + 1234; });
  EXPECT_EQ(generate_standalone_receipt_number("2026", fixed(std::nullopt)), "2026200");
  // One tick before the epoch must still give a three-digit tail, not a negative remainder.
  platform::set_wall_clock_for_tests([] { return platform::kUnixEpochTicks - 1; });
  EXPECT_EQ(generate_standalone_receipt_number("2026", fixed(std::nullopt)), "2026100");
  // The clock override is shared by the process, so it is cleared before other tests run.
  platform::set_wall_clock_for_tests({});
}

}  // namespace
}  // namespace pos
