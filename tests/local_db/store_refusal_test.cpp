// Which failed writes are the caller's fault and which are the till's own.
#include <gtest/gtest.h>

#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

TEST(StoreRefusalStatus, ConstraintsAreTheCallersAndTheRestIsTheTills) {
  struct Case {
    Error error;
    uint16_t status;
  } cases[] = {
      {fail("FOREIGN KEY constraint failed"), 400},
      {fail("NOT NULL constraint failed: products.name"), 400},
      {fail("CHECK constraint failed: quantity >= 0"), 400},
      {fail("datatype mismatch"), 400},
      {fail("UNIQUE constraint failed: inventory_levels.location_id, inventory_levels.product_id"), 409},
      {fail("database is locked"), 500},
      {fail("disk I/O error"), 500},
      {fail("no such table: products"), 500},
      {fail(503, "store_busy", "FOREIGN KEY constraint failed"), 503},
  };
  for (const Case& c : cases) EXPECT_EQ(store_refusal_status(c.error), c.status) << c.error.message;
}

}  // namespace
}  // namespace pos
