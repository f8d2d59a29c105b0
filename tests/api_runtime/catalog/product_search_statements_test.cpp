// What a product search and a code look-up run on the store, beside a grown catalog: the
// statements of one request and the store's steps in each, counted without timing them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A code look-up is its one statement, finding the row by the code's index.
TEST_F(ProductSearchStatements, ACodeLookUpIsOneIndexedStatement) {
  ASSERT_NO_FATAL_FAILURE(grow_catalog());
  StatementTrace trace(store_file_path(scope_dir_));
  for (const std::string target : {"/api/products/barcode/9002999", "/api/products/sku/G2999",
                                   "/api/products/barcode/none", "/api/products/sku/none"}) {
    trace.take();
    TestResponse answer = send("GET", target);
    std::vector<StatementTrace::Run> runs = own_statements(trace.take());
    SCOPED_TRACE(target + StatementTrace::texts(runs));
    const bool found = target.find("none") == std::string::npos;
    EXPECT_EQ(answer.status, found ? 200u : 404u);
    if (found) {
      EXPECT_EQ(json_of(answer)["id"], "grown-2999");
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LT(runs[0].steps, 60);
  }
}

}  // namespace
}  // namespace pos::testing_support
