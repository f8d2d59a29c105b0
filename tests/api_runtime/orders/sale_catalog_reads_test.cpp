// What a sale reads of the catalog does not grow with the catalog: each read finds the products
// the cart names by their ids. Counted in the store's own steps per statement, never in time.
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <string_view>

#include "tests/api_runtime/orders/order_till_fixture.h"

namespace pos::testing_support {
namespace {

// The most steps one statement reading `products` took while counting, and its text.
struct CatalogReadSteps {
  std::mutex mutex;
  bool counting = false;
  int most = 0;
  std::string text;
};

int on_statement_done(unsigned kind, void* context, void* statement, void*) {
  if (kind != SQLITE_TRACE_PROFILE) return 0;
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  // Read and reset: a kept statement counts each of its runs alone.
  const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
  const char* sql = sqlite3_sql(stmt);
  std::string_view text = sql != nullptr ? sql : "";
  if (!text.starts_with("SELECT") || text.find("FROM products") == std::string_view::npos) return 0;
  auto* seen = static_cast<CatalogReadSteps*>(context);
  std::lock_guard lock(seen->mutex);
  if (seen->counting && steps > seen->most) {
    seen->most = steps;
    seen->text = text;
  }
  return 0;
}

class SaleCatalogReads : public OrderTillTest {
 protected:
  void TearDown() override {
    (void)connection_use(store_file_path(scope_dir_),
                         [](sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); });
    OrderTillTest::TearDown();
  }

  // 3,000 more products of the tenant at the till's location, as a grown catalog holds.
  void grow_catalog() {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO products (id, tenant_id, location_id, name, sku, price, tax_rate, created_at, "
        "updated_at) SELECT 'grown-' || i, ?1, ?2, 'Grown ' || i, 'G' || i, 10, 0.1, 0, 0 FROM n",
        {tenant_id_, location_});
  }

  CatalogReadSteps steps_;
};

TEST_F(SaleCatalogReads, EachCatalogReadOfASaleFindsTheCartsProductsByTheirIds) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  // In a universal mode the sale reads the catalog's own rates too.
  use_fallback_tax();
  ASSERT_NO_FATAL_FAILURE(grow_catalog());
  Status watching = connection_use(store_file_path(scope_dir_), [this](sqlite3* db) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, on_statement_done, &steps_);
  });
  ASSERT_TRUE(watching.ok()) << watching.error().message;
  {
    std::lock_guard lock(steps_.mutex);
    steps_.counting = true;
  }
  // Three lines and more: the store plans a list of three ids differently from one of two.
  Json sale = tea_and_cake("catalog-reads-1");
  sale["items"].push_back(line("grown-7", "Grown 7", 1, 10));
  sale["items"].push_back(line("grown-2999", "Grown 2999", 3, 10));
  sale["payments"][0]["amount"] = 400;
  TestResponse sold = post_order(sale);
  {
    std::lock_guard lock(steps_.mutex);
    steps_.counting = false;
  }
  ASSERT_EQ(sold.status, 201u) << sold.body;
  // Four products found by their ids take a few dozen steps; a walk of the tenant's 3,002
  // products takes thousands.
  std::lock_guard lock(steps_.mutex);
  EXPECT_GT(steps_.most, 0) << "no read of the catalog was seen";
  EXPECT_LT(steps_.most, 300) << steps_.text;
}

}  // namespace
}  // namespace pos::testing_support
