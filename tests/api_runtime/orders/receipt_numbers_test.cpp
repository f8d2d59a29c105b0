/*
 * Checks how a sale gets its receipt number, and when it is refused one. A standalone number is
 * the sale time's fourteen digits followed by a suffix from 100 to 999, which leaves 900 numbers
 * for one second. When the LAN sequence is switched on, a number needs a lease, and without one
 * the sale fails with a 409. The tests run against the fixture's state_, where they change the
 * setting and replace the random source to force repeated draws.
 */
#include "core/api_runtime/orders/receipt_numbers.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/api_runtime/orders/sale_effects_fixture.h"
#include "tests/support/settable_clock.h"

namespace pos {
namespace {

class AssignReceiptNumberTest : public testing_support::SaleEffectsFixture {};

TEST_F(AssignReceiptNumberTest, GivesAStandaloneNumberUnlessTheLanSequenceIsExactlyOn) {
  // The sale time 2026-12-13T00:30:00Z becomes 20261213003000, and the suffix cannot start with 0.
  const std::regex standalone("^20261213003000[1-9][0-9]{2}$");
  Result<std::string> unset = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-1");
  ASSERT_TRUE(unset.ok());
  EXPECT_TRUE(std::regex_match(*unset, standalone)) << *unset;

  // The setting is compared by exact case, so "TRUE" leaves the sequence off.
  set_setting("lan.receiptSequence.enabled", "TRUE");
  Result<std::string> capitals = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-2");
  ASSERT_TRUE(capitals.ok());
  EXPECT_TRUE(std::regex_match(*capitals, standalone)) << *capitals;
}

// With the sequence on there is no fallback to a standalone number; the sale is refused instead.
TEST_F(AssignReceiptNumberTest, RefusesTheSaleWhileNoReceiptLeaseCanBeHeld) {
  set_setting("lan.receiptSequence.enabled", "true");
  Result<std::string> taken = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-1");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().http_status, 409);
  EXPECT_EQ(taken.error().code, "receipt_numbers_exhausted");
  EXPECT_EQ(taken.error().message,
            "Receipt numbers are exhausted on this terminal. Reconnect to the internet so it can "
            "fetch a new block before taking more sales.");
}

TEST_F(AssignReceiptNumberTest, NeverRepeatsANumberOfOneSecondEvenWithoutRandomness) {
  // The random source refuses and the clock stands still: every draw is the same number, yet
  // each sale of that second still gets its own until all 900 are taken.
  state_.sale.receipt_random_word = []() -> std::optional<uint32_t> { return std::nullopt; };
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1'800'000'000'000); });
  std::set<std::string> given;
  for (int i = 0; i < 900; ++i) {
    Result<std::string> number = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "o");
    ASSERT_TRUE(number.ok()) << i;
    EXPECT_TRUE(given.insert(*number).second) << *number;
  }
  // The 901st request fails with the same code as a missing lease, so only the message tells the
  // two apart.
  Result<std::string> none = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "o");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().http_status, 409);
  EXPECT_EQ(none.error().code, "receipt_numbers_exhausted");
  EXPECT_EQ(none.error().message,
            "Every receipt number of this second is in use. Try again in a moment.");
  // Another second starts afresh.
  EXPECT_TRUE(assign_receipt_number(state_, "2026-12-13T00:30:01Z", "o").ok());
  // The clock override is not part of state_, so it has to be dropped here or it would reach later
  // tests in the same process.
  platform::set_wall_clock_for_tests({});
}

TEST_F(AssignReceiptNumberTest, ASecondBeforeTheRememberedOnesStillNeverRepeatsANumber) {
  // The clock was set back: the till remembers numbers of later seconds than the one it now gives.
  state_.sale.receipt_random_word = []() -> std::optional<uint32_t> { return std::nullopt; };
  // Nine later seconds are used up first. A memory that made room by dropping the earliest second
  // would forget 00:30:00 straight after each sale and could then hand out the same number again.
  for (int later = 0; later < 9; ++later) {
    ASSERT_TRUE(assign_receipt_number(state_, "2026-12-13T01:00:0" + std::to_string(later) + "Z", "o").ok());
  }
  std::set<std::string> given;
  for (int i = 0; i < 20; ++i) {
    Result<std::string> number = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "o");
    ASSERT_TRUE(number.ok()) << i;
    EXPECT_TRUE(given.insert(*number).second) << *number;
  }
}

}  // namespace
}  // namespace pos
