// A page of 100 whole product rows (the product grid's page) read from the store and written as
// the answer's JSON text: built as objects and serialised, against written straight from the
// statement. `pos_bench --micro --benchmark_filter=ProductPage` prints both.
#include <benchmark/benchmark.h>

#include <string>

#include "core/local_db/rows_json_text.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace {

namespace ts = pos::testing_support;

// Ids are text, so the order is p1, p10, p100, p11 and so on; what matters is that both benchmarks
// read the same 100 rows in the same order.
constexpr const char* kPage = "SELECT * FROM products ORDER BY id LIMIT 100";

// The inserts run parents first, since later rows name the ids of earlier ones, and the && chain
// stops at the first that fails. The recursive query counts i from 1 to 100, so i = 7 becomes
// product p7 with barcode 2007, price 3.5 and cost 1.75.
bool fill(const std::filesystem::path& scope) {
  auto run = [&](const std::string& sql) { return pos::execute_sql(scope, sql, {}).ok(); };
  return run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', "
             "'retail', 0, 0)") &&
         run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', 't1', "
             "'S', 1, 1)") &&
         run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
             "('l1', 't1', 's1', 'L', 1, 1)") &&
         run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT "
             "INTO products (id, tenant_id, location_id, name, sku, barcode, description, price, "
             "cost_price, created_at, updated_at) SELECT 'p' || i, 't1', 'l1', 'Product ' || i, "
             "'SKU' || i, '200' || i, 'A product of the bench', i * 0.5, i * 0.25, "
             "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n");
}

// The store is made and filled before the loop, so the time holds only the read, the building of
// objects and their serialising.
void BM_ProductPageAsObjects(benchmark::State& state) {
  ts::TempStoreEnv env;
  const std::filesystem::path scope = env.scope_dir();
  ts::make_schema_store(scope);
  if (!fill(scope)) return state.SkipWithError("the store could not be filled");
  for (auto _ : state) {
    auto rows = pos::query_rows_json(scope, kPage, {});
    if (!rows.ok()) return state.SkipWithError("the page failed");
    // An indent of -1 gives compact text, and the replace handler puts U+FFFD for invalid UTF-8
    // where the default would throw.
    std::string text = pos::Json(std::move(*rows)).dump(-1, ' ', false, pos::Json::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ProductPageAsObjects)->Unit(benchmark::kMicrosecond);

void BM_ProductPageAsText(benchmark::State& state) {
  ts::TempStoreEnv env;
  const std::filesystem::path scope = env.scope_dir();
  ts::make_schema_store(scope);
  if (!fill(scope)) return state.SkipWithError("the store could not be filled");
  // The rows arrive as finished text here, so no dump step follows.
  for (auto _ : state) {
    auto rows = pos::query_rows_json_text(scope, kPage, {});
    if (!rows.ok()) return state.SkipWithError("the page failed");
    benchmark::DoNotOptimize(rows->text);
  }
}
BENCHMARK(BM_ProductPageAsText)->Unit(benchmark::kMicrosecond);

}  // namespace
