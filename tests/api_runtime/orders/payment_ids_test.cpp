/*
 * Pins derive_payment_id to known digests, so that the same tenant, order, key and index keep
 * giving the same id, and checks the shape of the result.
 */
#include "core/api_runtime/orders/payment_ids.h"

#include <gtest/gtest.h>

#include <regex>

namespace pos {
namespace {

// Expected ids are the first 32 digits of `printf '<joined text>' | sha256sum`.
TEST(DerivePaymentId, IsTheGroupedDigestOfTheJoinedInputs) {
  EXPECT_EQ(derive_payment_id("local-tenant", "o1", "key-12345", 0),
            "f43e912b-0b25-87e7-5152-d1a12bc2838d");
  // Changing the index alone from 0 to 1 gives a wholly different id, so payments sharing one key
  // stay apart.
  EXPECT_EQ(derive_payment_id("local-tenant", "o1", "key-12345", 1),
            "bc2b6c72-6654-6688-065e-e5e5ac052c4c");
  EXPECT_EQ(derive_payment_id("a|b", "o1", "key-12345", 0), "6872ada9-9e0b-82f9-92f6-5462cb5a5ec2");
  EXPECT_EQ(derive_payment_id("local-tenant", "o1", "key-12345", 0),
            derive_payment_id("local-tenant", "o1", "key-12345", 0));

  static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  // Empty texts and a long index keep the shape, as a digest's length does not depend on its
  // input.
  for (size_t index : {size_t{0}, size_t{7}, size_t{123456789}}) {
    EXPECT_TRUE(std::regex_match(derive_payment_id("", "", "", index), shape));
  }
}

}  // namespace
}  // namespace pos
