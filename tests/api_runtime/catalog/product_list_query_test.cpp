// The pieces of the product list that decide what the store is asked: the full-text expression,
// the paging clamps, the statement's parameter numbering, and the page's rows and order against
// the plain statement that sorts every match whole, on random catalogs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/api_runtime/catalog/product_list.h"
#include "core/api_runtime/catalog/products.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"

namespace pos {
namespace {

ApiRequest request_with(std::map<std::string, std::string> query) {
  ApiRequest request{"GET", "/api/products", std::move(query), {}};
  return request;
}

TEST(ProductSearchExpression, EveryTermIsAQuotedPrefixPhrase) {
  struct Case {
    const char* search;
    const char* expression;
  } cases[] = {
      {"cola", R"("cola"*)"},
      {"choc  bar", R"("choc"* AND "bar"*)"},
      {" \t choc\nbar ", R"("choc"* AND "bar"*)"},
      {"12\"", R"("12"""*)"},
      {"a\"b\"", R"("a""b"""*)"},
      {"OR NOT", R"("OR"* AND "NOT"*)"},
      {"col*", R"("col*"*)"},
      // No-break and ideographic spaces split like ASCII ones.
      {"tea\u00a0cup\u3000mug", R"("tea"* AND "cup"* AND "mug"*)"},
      {"\u0686\u0627\u0626\u06d2", "\"\u0686\u0627\u0626\u06d2\"*"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(product_search_match_expression(c.search), c.expression) << c.search;
  }
}

TEST(ProductListPaging, QueryWindowAndAnsweredPageAreReadApart) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* page;  // nullptr: not sent
    const char* page_size;
    int64_t limit;
    int64_t offset;
    uint64_t echo_page;
    uint64_t echo_page_size;
  } cases[] = {
      {nullptr, nullptr, 100, 0, 1, 100},
      {"0", "0", 1, 0, 0, 1},
      {"3", "10", 10, 20, 3, 10},
      {"+2", "+5", 5, 5, 2, 5},
      {"1", "-5", 1, 0, 1, 100},
      {"1", "5000", 1000, 0, 1, 1000},
      {"1", "abc", 100, 0, 1, 100},
      {"-3", "10", 10, 0, 1, 10},
      {"2.5", "1e2", 100, 0, 1, 100},
      {"99999999999999999999", "10", 10, 0, 1, 10},
      // A page far beyond the catalog must not overflow the offset.
      {"9223372036854775807", "1000", 1000, kMax, 9223372036854775807ull, 1000},
      {"18446744073709551615", "1", 1, 0, 18446744073709551615ull, 1},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> query;
    if (c.page != nullptr) query["page"] = c.page;
    if (c.page_size != nullptr) query["pageSize"] = c.page_size;
    ApiRequest request = request_with(query);
    ProductPageWindow window = product_page_window(request);
    ProductPageEcho echo = product_page_echo(request);
    std::string label = std::string(c.page ? c.page : "-") + "/" + (c.page_size ? c.page_size : "-");
    EXPECT_EQ(window.page_size, c.limit) << label;
    EXPECT_EQ(window.offset, c.offset) << label;
    EXPECT_EQ(echo.page, c.echo_page) << label;
    EXPECT_EQ(echo.page_size, c.echo_page_size) << label;
  }
}

TEST(ProductListFilter, FiltersTakeTheNextNumbersAndPagingIsBound) {
  ApiState state;
  state.data_dir = ::testing::TempDir();
  ProductListQuery plain = build_product_list_filter(state, "L1", request_with({}), false);
  ASSERT_EQ(plain.params.size(), 4u);
  EXPECT_EQ(plain.params[1], "L1");
  EXPECT_EQ(plain.params[2], "100");
  EXPECT_EQ(plain.params[3], "0");
  EXPECT_NE(plain.sql.find(" LIMIT CAST(?3 AS INTEGER) OFFSET CAST(?4 AS INTEGER)"), std::string::npos)
      << plain.sql;

  ApiRequest both = request_with({{"categoryId", " C1 "}, {"search", "a b"}, {"page", "2"}});
  ProductListQuery list = build_product_list_filter(state, "L1", both, false);
  ASSERT_EQ(list.params.size(), 6u);
  EXPECT_EQ(list.params[2], "C1");
  EXPECT_EQ(list.params[3], R"("a"* AND "b"*)");
  EXPECT_EQ(list.params[4], "100");
  EXPECT_EQ(list.params[5], "100");
  EXPECT_NE(list.sql.find("p.category_id = ?3"), std::string::npos);
  // The page is chosen from the matches themselves.
  EXPECT_NE(list.sql.find("s.product_search MATCH ?4 AND"), std::string::npos) << list.sql;

  ProductListQuery count = build_product_list_filter(state, "L1", both, true);
  EXPECT_EQ(count.params.size(), 4u);
  EXPECT_EQ(count.sql.find("LIMIT"), std::string::npos);
  EXPECT_NE(count.sql.find("product_search MATCH ?4)"), std::string::npos);

  // A search of white space alone and a blank category add nothing.
  ProductListQuery blank =
      build_product_list_filter(state, "L1", request_with({{"search", "  "}, {"categoryId", ""}}), true);
  EXPECT_EQ(blank.params.size(), 2u);
  EXPECT_EQ(blank.sql.find("MATCH"), std::string::npos);
}

// The count runs against the real schema with and without filters.
class ProductCountTest : public testing_support::TenantStoreTest {
 protected:
  void SetUp() override {
    TenantStoreTest::SetUp();
    state_.data_dir = scope_;
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('local-tenant', "
        "'Local', 'retail', 0, 0)");
    run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', "
        "'local-tenant', 'S', 0, 0)");
    run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
        "('L1', 'local-tenant', 's1', 'L', 0, 0)");
    for (const char* values : {"('p1', 'Cola Can', 'C-1', 1)", "('p2', 'Cola Zero', 'C-2', 1)",
                               "('p3', 'Bread', 'B-1', 1)", "('p4', 'Cola Old', 'C-3', 0)"}) {
      run(std::string("INSERT INTO products (id, name, sku, is_active, tenant_id, location_id, price, "
                      "created_at, updated_at) SELECT column1, column2, column3, column4, "
                      "'local-tenant', 'L1', 1, 0, 0 FROM (VALUES ") + values + ")");
    }
  }
  void clear_catalog() {
    run("DELETE FROM inventory_levels");
    run("DELETE FROM products");
    run("DELETE FROM categories");
  }
  // A product of the local tenant at L1 (`category_sql` is NULL or a quoted id), with an
  // inventory row of `stock` units unless `stock` is negative.
  void add_catalog_product(const std::string& id, const std::string& name, int number, bool active,
                           int sort_order, const std::string& category_sql, int stock) {
    run("INSERT INTO products (id, name, sku, is_active, sort_order, category_id, tenant_id, "
        "location_id, price, created_at, updated_at) VALUES ('" + id + "', '" + name + "', 'S" +
        std::to_string(number) + "', " + std::to_string(active ? 1 : 0) + ", " +
        std::to_string(sort_order) + ", " + category_sql + ", 'local-tenant', 'L1', 1, 0, 0)");
    if (stock >= 0) {
      run("INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, "
          "updated_at) VALUES ('L1:" + id + "', 'local-tenant', 'L1', '" + id + "', " +
          std::to_string(stock) + ", 0)");
    }
  }
  ApiState state_;
};

TEST_F(ProductCountTest, CountsActiveProductsWithOrWithoutFilters) {
  EXPECT_EQ(count_products(state_, "L1", request_with({})), 3);
  EXPECT_EQ(count_products(state_, "elsewhere", request_with({})), 3);
  EXPECT_EQ(count_products(state_, "L1", request_with({{"search", "cola"}})), 2);
  EXPECT_EQ(count_products(state_, "L1", request_with({{"search", "c-"}})), 2);
  EXPECT_EQ(count_products(state_, "L1", request_with({{"categoryId", "none"}})), 0);
  EXPECT_EQ(query_product_rows(state_, "L1", request_with({{"search", "cola zero"}})).size(), 1u);
  // A lone quote is a phrase without tokens: no rows, and no store error on the way.
  EXPECT_TRUE(query_product_rows(state_, "L1", request_with({{"search", "\""}})).empty());
  EXPECT_EQ(count_products(state_, "L1", request_with({{"search", "\""}})), 0);
}

TEST(InventoryLevelView, LevelOfANewProduct) {
  Json product = {{"id", "P1"}, {"productId", "P1"}, {"tenantId", "T"}, {"name", "Cola"}};
  Json level = build_inventory_level_view(product, "L1", 7);
  EXPECT_EQ(level["id"], "L1:P1");
  EXPECT_EQ(level["productId"], "P1");
  EXPECT_EQ(level["locationId"], "L1");
  EXPECT_EQ(level["quantity"], 7.0);
  EXPECT_EQ(level["stockQuantity"], 7.0);
  EXPECT_TRUE(level["reorderPoint"].is_number_float());
  EXPECT_EQ(level["reorderPoint"], 0.0);
  EXPECT_EQ(level["tenantId"], "T");

  struct Case {
    Json product;
    double quantity;
    const char* id;
    Json quantity_json;
    Json reorder_point;
  } cases[] = {
      {Json{{"id", "P2"}, {"reorderPoint", 4}}, 1.5, "L1:P2", 1.5, 4},
      {Json{{"id", "P3"}, {"reorderPoint", nullptr}}, 0, "L1:P3", 0.0, nullptr},
      {Json{{"id", "P4"}, {"reorderPoint", "x"}}, std::nan(""), "L1:P4", 0.0, "x"},
      {Json{{"id", 5}, {"productId", "P5"}}, INFINITY, "L1:P5", 0.0, 0.0},
      {Json{{"id", 5}}, 1, "L1:", 1.0, 0.0},
      {Json::array(), 1, "L1:", 1.0, 0.0},
  };
  for (const Case& c : cases) {
    Json view = build_inventory_level_view(c.product, "L1", c.quantity);
    EXPECT_EQ(view["id"], c.id) << c.product;
    EXPECT_EQ(view["quantity"], c.quantity_json) << c.product;
    EXPECT_EQ(view["reorderPoint"], c.reorder_point) << c.product;
  }
}

// The plain statement the page must agree with: every match joined whole, sorted, then cut.
std::vector<Json> plain_page(const ApiState& state, const ApiRequest& request) {
  ProductListQuery filter = build_product_list_filter(state, "L1", request, false);
  std::string sql =
      "SELECT p.*, p.id AS product_id, ?2 AS location_id, COALESCE(il.quantity, 0) AS quantity, "
      "COALESCE(il.quantity, 0) AS stock_quantity, COALESCE(il.reorder_point, 0) AS reorder_point, "
      "CASE WHEN c.is_active = 1 THEN c.name ELSE NULL END AS category_name FROM products p "
      "LEFT JOIN inventory_levels il ON il.product_id = p.id AND il.location_id = ?2 "
      "LEFT JOIN categories c ON c.id = p.category_id WHERE p.tenant_id = ?1 AND p.is_active = 1";
  size_t next = 3;
  if (request.query.contains("categoryId")) sql += " AND p.category_id = ?" + std::to_string(next++);
  if (filter.params.size() - next == 2) {
    sql += " AND p.rowid IN (SELECT rowid FROM product_search WHERE product_search MATCH ?" +
           std::to_string(next++) + ")";
  }
  sql += " ORDER BY CASE WHEN p.category_id IS NULL THEN 1 ELSE 0 END ASC, "
         "COALESCE(c.sort_order, 2147483647) ASC, "
         "CASE WHEN c.is_active = 1 THEN c.name ELSE NULL END ASC, "
         "COALESCE(p.sort_order, 0) ASC, p.name ASC, p.id ASC LIMIT ?" +
         std::to_string(next) + " OFFSET ?" + std::to_string(next + 1);
  auto rows = query_rows_json(state.data_dir, sql, filter.params);
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().message);
  return rows.ok() ? *rows : std::vector<Json>{};
}

// Random catalogs with tied category places and names, inactive categories and products, products
// without a category or with one that is gone, tied product places and names, and stock at only
// some products; every filter shape and several pages, the last ones partly or wholly past the end.
// Paging through a search runs the one prepared statement for its page, bound afresh for each
// page: never prepared again (the whole statement's plan costs as much as a small page's rows). A
// search within a category runs the list query's page; one without reads its matches first.
TEST_F(ProductCountTest, EveryPageOfASearchRunsTheOnePreparedStatement) {
  run("INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES ('drinks', "
      "'local-tenant', 'Drinks', 0, 0)");
  run("UPDATE products SET category_id = 'drinks'");
  std::vector<size_t> sizes;
  ProductListQuery query;
  for (const char* page : {"1", "2", "1", "3"}) {
    ApiRequest request = request_with(
        {{"search", "cola"}, {"categoryId", "drinks"}, {"page", page}, {"pageSize", "1"}});
    sizes.push_back(query_product_rows(state_, "L1", request).size());
    query = build_product_list_filter(state_, "L1", request, false);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 1, 1, 0}));
  Result<std::pair<int, int>> counts = with_connection(scope_, [&](sqlite3* db) -> Result<std::pair<int, int>> {
    Result<sqlite3_stmt*> statement = prepare_cached(db, query.page_rowids_sql);
    if (!statement.ok()) return std::move(statement).error();
    return std::make_pair(sqlite3_stmt_status(*statement, SQLITE_STMTSTATUS_RUN, 0),
                          sqlite3_stmt_status(*statement, SQLITE_STMTSTATUS_REPREPARE, 0));
  });
  ASSERT_TRUE(counts.ok()) << counts.error().message;
  EXPECT_EQ(counts->first, 4);
  EXPECT_EQ(counts->second, 0);
}

TEST_F(ProductCountTest, PagesMatchThePlainSortOnRandomCatalogs) {
  const char* names[] = {"Cola", "Cola Zero", "Bread", "Tea", "tea", "Apple"};
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<int>(random() % n); };
    clear_catalog();
    for (int c = 0; c < 6; ++c) {
      run("INSERT INTO categories (id, tenant_id, name, sort_order, is_active, created_at, "
          "updated_at) VALUES ('c" + std::to_string(c) + "', 'local-tenant', '" + names[pick(3)] +
          "', " + std::to_string(pick(3)) + ", " + std::to_string(pick(4) == 0 ? 0 : 1) + ", 0, 0)");
    }
    run("PRAGMA foreign_keys = OFF");
    for (int p = 0; p < 60; ++p) {
      int category = pick(9);  // 6: none, 7 and 8: a category that is gone
      std::string category_id = category == 6 ? "NULL" : "'c" + std::to_string(category) + "'";
      std::string id = "p" + std::to_string(pick(1000)) + "-" + std::to_string(p);
      const std::string name = names[pick(6)];
      const bool active = pick(5) != 0;
      const int sort_order = pick(3);
      const int stock = pick(2) == 0 ? pick(20) : -1;
      add_catalog_product(id, name, p, active, sort_order, category_id, stock);
    }
    run("PRAGMA foreign_keys = ON");
    const std::map<std::string, std::string> shapes[] = {
        {}, {{"search", "cola"}}, {{"categoryId", "c1"}}, {{"categoryId", "c7"}, {"search", "s"}}};
    for (const auto& shape : shapes) {
      for (const char* page : {"1", "2", "4", "9"}) {
        std::map<std::string, std::string> query = shape;
        query["page"] = page;
        query["pageSize"] = "7";
        ApiRequest request = request_with(query);
        SCOPED_TRACE(::testing::Message() << "page " << page << " of " << Json(shape).dump());
        EXPECT_EQ(query_product_rows(state_, "L1", request), plain_page(state_, request));
      }
    }
  }
}

// The whole grid (no category filter), and a search matching a large part of it, is chosen by
// walking the categories' places one at a time: many places, tied places and names, inactive and
// gone categories (and places at or past the one a gone category takes), products without one,
// pages that start and end inside a place or span several, pages past the end, and a catalog with
// a place the walk cannot order (a fractional place), which is sorted whole instead. Searches
// matching half the catalog, a third, a few products and one, the deep pages of which are sorted
// whole, and one matching a product of another tenant. The answer of the paged route carries the
// same rows.
TEST_F(ProductCountTest, WholeGridPagesMatchThePlainSortAcrossCategoryPlaces) {
  const char* names[] = {"Drinks", "Bakery", "Snacks", "drinks"};
  for (uint32_t seed : {11u, 12u, 13u, 14u, 15u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<int>(random() % n); };
    clear_catalog();
    for (int c = 0; c < 12; ++c) {
      run("INSERT INTO categories (id, tenant_id, name, sort_order, is_active, created_at, "
          "updated_at) VALUES ('k" + std::to_string(pick(100)) + "-" + std::to_string(c) +
          "', 'local-tenant', '" + names[pick(4)] + "', " + std::to_string(pick(4)) + ", " +
          std::to_string(pick(4) == 0 ? 0 : 1) + ", 0, 0)");
    }
    if (seed == 14u) {
      // Places at and past the one a gone category takes, inactive (tied with it) or not.
      run("UPDATE categories SET sort_order = 2147483647, is_active = 0 WHERE rowid = 2");
      run("UPDATE categories SET sort_order = 2147483647, is_active = 1 WHERE rowid = 4");
      run("UPDATE categories SET sort_order = 3000000000 WHERE rowid = 5");
    }
    if (seed == 15u) run("UPDATE categories SET sort_order = 1.5 WHERE rowid = 3");
    Json category_ids = rows("SELECT id FROM categories");
    run("PRAGMA foreign_keys = OFF");
    for (int p = 0; p < 150; ++p) {
      int category = pick(15);  // 12: none, 13 and 14: a category that is gone
      std::string category_id = category == 12   ? "NULL"
                                : category > 12 ? "'gone-" + std::to_string(category) + "'"
                                                : "'" + category_ids[category]["id"].get<std::string>() + "'";
      std::string id = "p" + std::to_string(pick(1000)) + "-" + std::to_string(p);
      const std::string name = names[pick(4)];
      const bool active = pick(6) != 0;
      const int sort_order = pick(3);
      const int stock = pick(2) == 0 ? pick(20) : -1;
      add_catalog_product(id, name, p, active, sort_order, category_id, stock);
    }
    // Products of another tenant never show, even in a category of this one.
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('other', 'O', "
        "'retail', 0, 0)");
    run("INSERT INTO products (id, name, is_active, category_id, tenant_id, location_id, price, "
        "created_at, updated_at) VALUES ('elsewhere', 'Drinks', 1, '" +
        category_ids[0]["id"].get<std::string>() + "', 'other', 'L1', 1, 0, 0)");
    run("PRAGMA foreign_keys = ON");
    for (const char* search : {"", "dr", "S1", "S7", "S42", "dr S1"}) {
      for (const char* size : {"1", "9", "40", "1000"}) {
        for (const char* page : {"1", "2", "3", "5", "17", "200"}) {
          ApiRequest request = request_with({{"search", search}, {"page", page}, {"pageSize", size}});
          SCOPED_TRACE(::testing::Message()
                       << "page " << page << " of " << size << " for '" << search << "'");
          std::vector<Json> plain = plain_page(state_, request);
          EXPECT_EQ(query_product_rows(state_, "L1", request), plain);
          request.query["locationId"] = "L1";
          ApiResponse answer = list_products(state_, request, {});
          ASSERT_EQ(answer.status, 200);
          EXPECT_EQ(Json::parse(answer.body)["items"], Json(plain));
        }
      }
    }
    run("DELETE FROM products WHERE tenant_id = 'other'");
    run("DELETE FROM tenants WHERE id = 'other'");
  }
}

}  // namespace
}  // namespace pos
