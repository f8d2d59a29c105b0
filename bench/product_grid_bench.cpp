// The product grid's first page (no search, no category) on a catalog of 20,000 products in 200
// categories: chosen by walking the grid index a category place at a time, as the till answers it,
// beside the list statement that sorts the whole catalog for it; warm, and cold (the store's
// connection, and so its page cache, opened afresh before each page, as after a start).
// And a search's first page on a catalog of 100,000 products, for a broad term (a fifth of the
// products), a medium one (1%), two words (0.2%) and a selective one (a few): as the till answers
// it, beside the list statement that sorts every match for it. And a category's first page (a
// cashier's tap on a category, 99 products) as the till answers it, beside the list statement,
// which sorts the page's whole rows again after joining them.
// `pos_bench --micro --benchmark_filter=ProductGrid` prints them.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/catalog/product_list.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/rows_json_text.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace {

namespace ts = pos::testing_support;

constexpr int kGridProducts = 20000;
constexpr int kSearchProducts = 100000;
constexpr int kGridCategories = 200;

// Product i is in category i % 200 and named by one of five adjectives (i / 200 % 5), one of a
// hundred nouns (i / 1000 % 100) and its number, so "am" matches a fifth of every category, "n37"
// a hundredth; its barcode is "200" followed by i, so "2001234" matches eleven.
struct GridCatalog {
  ts::TempStoreEnv env;
  pos::ApiState state;
  pos::ApiRequest request;
  std::string error;

  explicit GridCatalog(int products) {
    const std::filesystem::path scope = env.scope_dir();
    ts::make_schema_store(scope);
    auto run = [&](const std::string& sql) {
      auto ran = pos::execute_sql(scope, sql, {});
      if (!ran.ok()) error = ran.error().message;
      return ran.ok();
    };
    const std::string tenant = "'" + std::string(pos::kDefaultTenantId) + "'";
    bool filled =
        run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES (" + tenant +
            ", 'T', 'retail', 0, 0)") &&
        run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', " +
            tenant + ", 'S', 1, 1)") &&
        run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
            "('l1', " + tenant + ", 's1', 'L', 1, 1)") &&
        run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kGridCategories) +
            ") INSERT INTO categories (id, tenant_id, name, sort_order, created_at, updated_at) "
            "SELECT 'c' || (i % " + std::to_string(kGridCategories) + "), " + tenant +
            ", 'Category ' || i, i % 50, 0, 0 FROM n") &&
        run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(products) +
            ") INSERT INTO products (id, tenant_id, location_id, category_id, name, sku, barcode, "
            "description, price, cost_price, sort_order, created_at, updated_at) SELECT 'p' || i, " +
            tenant + ", 'l1', CASE WHEN i % 97 = 0 THEN NULL ELSE 'c' || (i % " +
            std::to_string(kGridCategories) +
            ") END, substr('Amber BrightCrisp Dusky Ember ', i / 200 % 5 * 6 + 1, 6) || ' N' || "
            "substr('0' || (i / 1000 % 100), -2) || ' ' || i, 'SKU' || i, '200' || i, "
            "'A product of the bench', i * 0.5, "
            "i * 0.25, i % 7, 0, 0 FROM n") &&
        run("INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, "
            "updated_at) SELECT 'l1:' || id, tenant_id, 'l1', id, 5, 0 FROM products");
    if (!filled) error = "the store could not be filled: " + error;
    state.data_dir = scope;
    request.method = "GET";
    request.path = "/api/products";
    request.query = {{"locationId", "l1"}, {"skipTotal", "1"}, {"pageSize", "100"}};
    // The connection that filled the catalog keeps the full-text index's grown hash of pending
    // terms, which every prefix query then scans whole; a till's connection starts without it.
    forget_pages();
  }

  void forget_pages() const { (void)pos::close_store_connection(pos::store_file_path(state.data_dir)); }
};

void grid_page(benchmark::State& bench, bool walked, bool cold) {
  GridCatalog catalog(kGridProducts);
  if (!catalog.error.empty()) return bench.SkipWithError(catalog.error.c_str());
  pos::ProductListQuery query = pos::build_product_list_filter(catalog.state, "l1", catalog.request, false);
  for (auto _ : bench) {
    if (cold) {
      bench.PauseTiming();
      catalog.forget_pages();
      bench.ResumeTiming();
    }
    if (walked) {
      pos::ApiResponse answer = pos::list_products(catalog.state, catalog.request, {});
      if (answer.status != 200) return bench.SkipWithError("the page failed");
      benchmark::DoNotOptimize(answer.body);
    } else {
      auto rows = pos::query_rows_json_text(catalog.state.data_dir, query.sql, query.params);
      if (!rows.ok() || rows->rows != 100) return bench.SkipWithError("the page failed");
      benchmark::DoNotOptimize(rows->text);
    }
  }
}

void BM_ProductGridFirstPageWalked(benchmark::State& bench) { grid_page(bench, true, false); }
BENCHMARK(BM_ProductGridFirstPageWalked)->Unit(benchmark::kMicrosecond);

void BM_ProductGridFirstPageWholeSort(benchmark::State& bench) { grid_page(bench, false, false); }
BENCHMARK(BM_ProductGridFirstPageWholeSort)->Unit(benchmark::kMicrosecond);

void BM_ProductGridFirstPageWalkedCold(benchmark::State& bench) { grid_page(bench, true, true); }
BENCHMARK(BM_ProductGridFirstPageWalkedCold)->Unit(benchmark::kMicrosecond);

void BM_ProductGridFirstPageWholeSortCold(benchmark::State& bench) { grid_page(bench, false, true); }
BENCHMARK(BM_ProductGridFirstPageWholeSortCold)->Unit(benchmark::kMicrosecond);

// One page of `catalog` with `filters` added to the request: as the route answers it, or by the
// list statement alone.
void listed_page(benchmark::State& bench, const GridCatalog& catalog,
                 const std::vector<std::pair<std::string, std::string>>& filters, bool route) {
  if (!catalog.error.empty()) return bench.SkipWithError(catalog.error.c_str());
  pos::ApiRequest request = catalog.request;
  for (const auto& [name, value] : filters) request.query[name] = value;
  pos::ProductListQuery query = pos::build_product_list_filter(catalog.state, "l1", request, false);
  for (auto _ : bench) {
    if (route) {
      pos::ApiResponse answer = pos::list_products(catalog.state, request, {});
      if (answer.status != 200) return bench.SkipWithError("the page failed");
      benchmark::DoNotOptimize(answer.body);
    } else {
      auto rows = pos::query_rows_json_text(catalog.state.data_dir, query.sql, query.params);
      if (!rows.ok() || rows->rows == 0) return bench.SkipWithError("the page failed");
      benchmark::DoNotOptimize(rows->text);
    }
  }
}

// The first page of a search.
void search_page(benchmark::State& bench, const char* term, bool route, const char* page = "1") {
  static GridCatalog catalog(kSearchProducts);
  listed_page(bench, catalog, {{"search", term}, {"page", page}}, route);
}

void BM_ProductGridSearchPage(benchmark::State& bench, const char* term, const char* page) {
  search_page(bench, term, true, page);
}
void BM_ProductGridSearchPageWholeSort(benchmark::State& bench, const char* term, const char* page) {
  search_page(bench, term, false, page);
}
BENCHMARK_CAPTURE(BM_ProductGridSearchPage, broad, "am", "1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPageWholeSort, broad, "am", "1")->Unit(benchmark::kMicrosecond);
// The twentieth page: the walk passes 9,500 matches (47,500 products) before it.
BENCHMARK_CAPTURE(BM_ProductGridSearchPage, broad_page20, "am", "20")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPageWholeSort, broad_page20, "am", "20")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPage, medium, "n37", "1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPageWholeSort, medium, "n37", "1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPage, two_words, "am n37", "1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPageWholeSort, two_words, "am n37", "1")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPage, selective, "2001234", "1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProductGridSearchPageWholeSort, selective, "2001234", "1")
    ->Unit(benchmark::kMicrosecond);

void category_page(benchmark::State& bench, bool route) {
  static GridCatalog catalog(kGridProducts);
  listed_page(bench, catalog, {{"categoryId", "c7"}}, route);
}

void BM_ProductGridCategoryPage(benchmark::State& bench) { category_page(bench, true); }
BENCHMARK(BM_ProductGridCategoryPage)->Unit(benchmark::kMicrosecond);

void BM_ProductGridCategoryPageListStatement(benchmark::State& bench) {
  category_page(bench, false);
}
BENCHMARK(BM_ProductGridCategoryPageListStatement)->Unit(benchmark::kMicrosecond);

}  // namespace
