#include "core/local_db/sale_page_warming.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/store_scope.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

constexpr int kProducts = 3000;

// A retail store whose catalog holds kProducts products, as an import leaves them.
class SalePageWarmingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_bundle_ = schema_bundle_text();
    set_schema_bundle(schema_bundle_for_industry(1));
    ASSERT_TRUE(initialize_local_store(scope_).ok());
    Status filled = connection_use(store_, [](sqlite3* db) {
      ASSERT_TRUE(run_batch(db,
                            "PRAGMA foreign_keys = OFF; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                            "SELECT x + 1 FROM n WHERE x < " + std::to_string(kProducts) +
                                ") INSERT INTO products (id, tenant_id, location_id, name, sku, "
                                "barcode, description, price, tax_rate, created_at, updated_at) SELECT "
                                "printf('product-%05d', x), 'tenant', 'location', 'Product ' || x, "
                                "'SKU-' || x, '400' || x, printf('%.200c', 'd'), x, 5, 0, 0 FROM n; "
                                "PRAGMA foreign_keys = ON;")
                      .ok());
    });
    ASSERT_TRUE(filled.ok()) << filled.error().message;
  }
  void TearDown() override {
    clear_cached_state(scope_);
    wait_for_store_checks();
    set_schema_bundle(previous_bundle_);
  }

  // The page-cache misses of the shared connection while it reads what 30 sales of three
  // products spread over the catalog read of it, and then what 30 scans of a barcode or a SKU
  // look up: {sales, scans}.
  std::pair<int, int> misses_of_sales_and_scans() {
    std::pair<int, int> misses{-1, -1};
    Status read = connection_use(store_, [&](sqlite3* db) {
      int current = 0, highest = 0;
      auto product = [](int n) {
        char id[32];
        std::snprintf(id, sizeof id, "product-%05d", 1 + n % kProducts);
        return std::string(id);
      };
      sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
      for (int sale = 0; sale < 30; ++sale) {
        std::vector<std::string> ids;
        for (int line = 0; line < 3; ++line) ids.push_back(product(sale * 97 + line * 1009));
        Result<std::vector<Json>> rows = query_rows_on(
            db, "SELECT id, price, category_id, tax_rate, tenant_id FROM products INDEXED BY "
            "products_sale_idx WHERE id IN (?1,?2,?3)",
            ids);
        EXPECT_TRUE(rows.ok() && rows->size() == 3u);
      }
      sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
      misses.first = current;
      for (int scan = 0; scan < 30; ++scan) {
        const std::string n = std::to_string(1 + (scan * 331) % kProducts);
        const bool by_barcode = scan % 2 == 0;
        Result<std::vector<Json>> rows = query_rows_on(
            db, by_barcode ? "SELECT * FROM products WHERE barcode = ?2 AND +tenant_id = ?1 LIMIT 1"
                           : "SELECT * FROM products WHERE sku = ?2 AND +tenant_id = ?1 LIMIT 1",
            {"tenant", (by_barcode ? "400" : "SKU-") + n});
        EXPECT_TRUE(rows.ok() && rows->size() == 1u) << n;
      }
      sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
      misses.second = current;
    });
    EXPECT_TRUE(read.ok()) << read.error().message;
    return misses;
  }

  testing_support::TempStoreEnv env_;
  std::filesystem::path scope_ = env_.scope_dir();
  std::filesystem::path store_ = store_file_path(scope_);
  std::string previous_bundle_;
};

TEST_F(SalePageWarmingTest, AStoreStartedAgainHasTheSaleCatalogAndItsCodesInItsCacheOnceChecked) {
  // A cold connection misses the catalog's pages...
  clear_cached_state(scope_);
  std::pair<int, int> cold = misses_of_sales_and_scans();
  EXPECT_GT(cold.first, 0);
  EXPECT_GT(cold.second, 0);
  // ...which the start of a till on its store reads beside the requests.
  clear_cached_state(scope_);
  ASSERT_TRUE(initialize_local_store(scope_).ok());
  wait_for_store_checks();
  EXPECT_EQ(misses_of_sales_and_scans(), std::make_pair(0, 0));
}

// The sale's index, the barcode and SKU indexes and the catalog rows: each read whole.
TEST_F(SalePageWarmingTest, ReadsInTurnsUntilToldToStopOrEachReadEnds) {
  int turns = 0;
  EXPECT_EQ(warm_sale_pages(store_, [&] { return ++turns > 1; }), 2000);
  EXPECT_EQ(warm_sale_pages(store_, [] { return false; }), 4 * kProducts);
  // A store without one of the indexes warms the others.
  ASSERT_TRUE(execute_sql(scope_, "DROP INDEX products_sale_idx", {}).ok());
  EXPECT_EQ(warm_sale_pages(store_, [] { return false; }), 3 * kProducts);
}

}  // namespace
}  // namespace pos
