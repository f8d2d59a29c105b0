// What a product search and a code look-up run on the store, beside a grown catalog: the
// statements of one request and the store's steps in each, counted without timing them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/catalog/product_variants.h"
#include "core/api_runtime/catalog/products.h"
#include "tests/api_runtime/orders/order_till_fixture.h"
#include "tests/support/statement_trace.h"

namespace pos::testing_support {
namespace {

class ProductSearchStatements : public OrderTillTest {
 protected:
  // 3,000 more products of the tenant at the till's location, barcodes 9000001 to 9003000.
  void grow_catalog() {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO products (id, tenant_id, location_id, name, sku, barcode, price, created_at, "
        "updated_at) SELECT 'grown-' || i, ?1, ?2, 'Grown ' || i, 'G' || i, "
        "printf('9%06d', i), 10, 0, 0 FROM n",
        {tenant_id_, location_});
  }

  // The till's own statements: the full-text index runs statements of its own on its tables.
  static std::vector<StatementTrace::Run> own_statements(std::vector<StatementTrace::Run> runs) {
    std::erase_if(runs, [](const StatementTrace::Run& run) {
      return run.sql.find("'main'.") != std::string::npos;
    });
    return runs;
  }

  // The statements of one search request, and how many products it answered.
  std::vector<StatementTrace::Run> runs_of(StatementTrace& trace, const std::string& target,
                                           size_t& answered) {
    trace.take();
    TestResponse answer = send("GET", target);
    std::vector<StatementTrace::Run> runs = own_statements(trace.take());
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    Json body = json_of(answer);
    answered = body.is_object() && body["items"].is_array() ? body["items"].size() : 0;
    return runs;
  }
};

// A search of a few matches reads them from the full-text index and then only its page's rows,
// after asking the store whether another connection changed it (which the grid's places kept from
// an earlier search depend on): three statements, none walking the catalog. A later page and a
// search of two words are asked the same way.
TEST_F(ProductSearchStatements, ASmallSearchReadsItsMatchesThenItsPageAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(grow_catalog());
  const std::string search = "/api/products?locationId=" + location_ + "&skipTotal=1&pageSize=4&search=";
  StatementTrace trace(store_file_path(scope_dir_));
  // The first search of a catalog reads where each product stands in the grid, once; a kept
  // statement counts its steps from its last run the trace saw.
  ASSERT_EQ(send("GET", search + "9000").status, 200u);
  struct Case {
    std::string term;
    std::string page;
    size_t rows;
  } cases[] = {
      {"900123", "1", 4},  // 9001230 to 9001239
      {"900123", "3", 2},
      {"9002999", "1", 1},
      {"Grown%202999", "1", 1},
      {"nothing", "1", 0},
  };
  for (const Case& c : cases) {
    size_t answered = 0;
    std::vector<StatementTrace::Run> runs = runs_of(trace, search + c.term + "&page=" + c.page, answered);
    SCOPED_TRACE(c.term + " page " + c.page + StatementTrace::texts(runs));
    EXPECT_EQ(answered, c.rows);
    EXPECT_EQ(runs.size(), 3u);
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[0].sql, "PRAGMA data_version");
    EXPECT_NE(runs[1].sql.find("MATCH"), std::string::npos);
    EXPECT_NE(runs[2].sql.find("json_each"), std::string::npos);
    // Each statement steps through its matches and rows; a walk of the 3,002 products would take
    // tens of thousands of steps.
    for (const StatementTrace::Run& run : runs) EXPECT_LT(run.steps, 600);
  }
}

// A code look-up is its one statement, finding the row by the code's index: the plan of each
// seeks the code (the SKU's own index, the tenant-led barcode indexes), never a walk of the table
// or of the tenant's rows.
TEST_F(ProductSearchStatements, ACodeLookUpIsOneIndexedStatement) {
  ASSERT_NO_FATAL_FAILURE(grow_catalog());
  run("INSERT INTO product_variants (id, tenant_id, product_id, name, barcode, created_at) "
      "SELECT 'variant-' || id, tenant_id, id, 'Can', 'V' || barcode, 0 FROM products WHERE id "
      "LIKE 'grown-%'");
  StatementTrace trace(store_file_path(scope_dir_));
  struct Case {
    std::string target;
    std::string id;  // the row answered; empty for 404
  } cases[] = {
      {"/api/products/barcode/9002999", "grown-2999"},  {"/api/products/sku/G2999", "grown-2999"},
      {"/api/variants/barcode/V9002999", "variant-grown-2999"}, {"/api/products/barcode/none", ""},
      {"/api/products/sku/none", ""},                   {"/api/variants/barcode/none", ""},
  };
  for (const Case& c : cases) {
    trace.take();
    TestResponse answer = send("GET", c.target);
    std::vector<StatementTrace::Run> runs = own_statements(trace.take());
    SCOPED_TRACE(c.target + StatementTrace::texts(runs));
    EXPECT_EQ(answer.status, c.id.empty() ? 404u : 200u);
    if (!c.id.empty()) {
      EXPECT_EQ(json_of(answer)["id"], c.id);
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LT(runs[0].steps, 60);
  }

  const std::pair<std::string, std::string> plans[] = {
      {product_lookup_statement("barcode"), "barcode=?"},
      {product_lookup_statement("sku"), "sku=?"},
      {kVariantLookupStatement, "barcode=?"},
  };
  for (const auto& [sql, seek] : plans) {
    std::vector<Json> plan = rows("EXPLAIN QUERY PLAN " + sql, {tenant_id_, "9002999"});
    ASSERT_EQ(plan.size(), 1u) << sql;
    std::string detail = plan[0]["detail"].get<std::string>();
    EXPECT_TRUE(detail.starts_with("SEARCH ")) << sql << ": " << detail;
    EXPECT_NE(detail.find("USING INDEX"), std::string::npos) << sql << ": " << detail;
    EXPECT_NE(detail.find(seek), std::string::npos) << sql << ": " << detail;
  }
}

}  // namespace
}  // namespace pos::testing_support
