// The stocktake line variance and a posting made in process, with nobody signed in.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/industry/stocktakes.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

// The variance is counted less expected, and its value is that variance times the unit cost: 7 -
// 10 = -3, and -3 * 2.5 = -7.5.
TEST(StocktakeLineVariance, CountedLessExpectedAndItsValue) {
  struct Case {
    const char* line;
    const char* variance;
  };
  // Quantities sent as text are read as numbers, and a missing unit cost or quantity counts as 0.
  // In the third case 1e308 - (-1e308) overflows a double, so both results are null rather than an
  // infinity that JSON cannot hold.
  const Case cases[] = {
      {R"({"expectedQuantity":10,"countedQuantity":7,"unitCost":2.5})",
       R"({"varianceQuantity":-3.0,"varianceValue":-7.5})"},
      {R"({"expectedQuantity":"4","countedQuantity":"6"})",
       R"({"varianceQuantity":2.0,"varianceValue":0.0})"},
      {R"({"countedQuantity":1e308,"expectedQuantity":-1e308,"unitCost":2})",
       R"({"varianceQuantity":null,"varianceValue":null})"},
      {R"({})", R"({"varianceQuantity":0.0,"varianceValue":0.0})"},
  };
  for (const Case& c : cases) {
    Json line = Json::parse(c.line);
    Json expected = Json::parse(c.line);
    // The expected line is the input plus the two variance members, so the comparison also fails
    // if the function drops or alters a member it was given.
    expected.update(Json::parse(c.variance));
    compute_stocktake_line_variance(line);
    EXPECT_EQ(line, expected) << c.line;
  }
}

class StocktakePostingTest : public testing_support::IndustryStoreTest {};

// The posting is called directly on the store's state, with no request and so no user, which is
// why the ledger row's created_by has to be null.
TEST_F(StocktakePostingTest, WithNobodySignedInTheLedgerNamesNoUser) {
  make_store(1);
  // Parents are inserted before the rows that name them. No inventory_levels row is among the
  // seeds, so the test also covers a product without a level, whose new row is named
  // location:product.
  for (const char* seed :
       {"INSERT INTO tenants (id, name, industry, created_at, updated_at) "
        "VALUES ('local-tenant', 'Shop', 'retail', 0, 0)",
        "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
        "VALUES ('s1', 'local-tenant', 'Main', 0, 0)",
        "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
        "VALUES ('l1', 'local-tenant', 's1', 'Floor', 0, 0)",
        "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
        "VALUES ('p1', 'local-tenant', 'l1', 'Tea', 5, 0, 0)",
        "INSERT INTO stocktake_sessions (id, tenant_id, location_id, stocktake_number, status, "
        "created_at) VALUES ('S', 'local-tenant', 'l1', 'STK-1', 'approved', 0)",
        "INSERT INTO stocktake_lines (id, tenant_id, stocktake_id, location_id, product_id, "
        "counted_quantity, variance_quantity, reason, created_at) "
        "VALUES ('s-1', 'local-tenant', 'S', 'l1', 'p1', 3, 3, '', 0)"}) {
    run(seed);
  }
  ApiResponse posted = change_stocktake_status(state_, "S", "posted");
  ASSERT_EQ(posted.status, 200) << posted.body;
  EXPECT_EQ(rows("SELECT id, quantity FROM inventory_levels"),
            Json::parse(R"([{"id":"l1:p1","quantity":3}])"));
  // A reason stored as an empty text is posted as it is.
  EXPECT_EQ(
      rows("SELECT quantity_change, reference, notes, created_by FROM inventory_transactions"),
      Json::parse(R"([{"quantityChange":3,"reference":"STK-1","notes":"","createdBy":null}])"));
  // Comparing with one exact instant works only while the fixture keeps the clock fixed.
  EXPECT_EQ(rows("SELECT status, posted_at FROM stocktake_sessions"),
            Json::parse(R"([{"status":"posted","postedAt":"2023-11-14T22:13:20Z"}])"));
}

}  // namespace
}  // namespace pos
