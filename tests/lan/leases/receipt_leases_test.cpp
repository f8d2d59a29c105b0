/*
 * Checks how assign_receipt_number picks its source: a number built from the sale's time while the
 * LAN sequence setting is anything but the exact text "true", otherwise a leased number or a
 * refusal.
 */
#include "core/lan/leases/receipt_leases.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

class AssignReceiptNumberTest : public testing_support::SaleEffectsFixture {};

TEST_F(AssignReceiptNumberTest, GivesAStandaloneNumberUnlessTheLanSequenceIsExactlyOn) {
  // The prefix is the sale time with its punctuation removed, 14 digits, followed by three digits
  // from 100 to 999.
  const std::regex standalone("^20261213003000[1-9][0-9]{2}$");
  Result<std::string> unset = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-1");
  ASSERT_TRUE(unset.ok());
  EXPECT_TRUE(std::regex_match(*unset, standalone)) << *unset;

  set_setting("lan.receiptSequence.enabled", "TRUE");
  Result<std::string> capitals = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-2");
  ASSERT_TRUE(capitals.ok());
  EXPECT_TRUE(std::regex_match(*capitals, standalone)) << *capitals;
}

TEST_F(AssignReceiptNumberTest, RefusesTheSaleWhileNoReceiptLeaseCanBeHeld) {
  // No lease is stored here, so the sale must fail rather than fall back to a standalone number.
  set_setting("lan.receiptSequence.enabled", "true");
  Result<std::string> taken = assign_receipt_number(state_, "2026-12-13T00:30:00Z", "order-1");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().http_status, 409);
  EXPECT_EQ(taken.error().code, "receipt_numbers_exhausted");
  EXPECT_EQ(taken.error().message,
            "Receipt numbers are exhausted on this terminal. Reconnect to the internet so it can "
            "fetch a new block before taking more sales.");
}

}  // namespace
}  // namespace pos
