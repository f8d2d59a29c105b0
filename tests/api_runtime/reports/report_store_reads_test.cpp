// What the sales report reads of the store, counted in the store's own steps and in the pages it
// must read from the file again, never in time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/api_runtime/reports/sales_summary.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"
#include "tests/support/statement_trace.h"

namespace pos {
namespace {

using testing_support::StatementTrace;
using testing_support::TestResponse;

class ReportStoreReads : public testing_support::ReportsTillTest {
 protected:
  // 4,000 paid orders of the till's register, a few each minute.
  void grow_orders() {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
        "discount_amount, total_amount, created_at, updated_at) SELECT 'grown-' || i, ?1, ?2, 1, "
        "1.5, 0.25, 0, 1.75, strftime('%Y-%m-%dT%H:%M:%SZ', 1704067200 + i * 20, 'unixepoch'), 0 "
        "FROM n",
        {tenant_id_, register_});
  }

  // The pages the store's connection read from its file since the last call.
  int pages_read_from_file() {
    int pages = 0;
    auto take = [&pages](sqlite3* db) {
      int now = 0, highest = 0;
      sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &now, &highest, 1);
      pages += now;
    };
    EXPECT_TRUE(connection_use(store_file_path(scope_dir_), take).ok());
    return pages;
  }
};

// The totals pass once over the index that holds every column they sum, as the report's own
// statement plans it, and a report after a sale finds those pages decrypted still: the sale's
// commit must not send the report back to the file for the whole index.
TEST_F(ReportStoreReads, TheTotalsWalkTheirIndexOnceAndASaleLeavesItsPagesCached) {
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_NO_FATAL_FAILURE(grow_orders());
  // Watched from the first report on: a kept statement counts its steps from its last run seen.
  StatementTrace trace(store_file_path(scope_dir_));
  Json first = get_json("/api/reports/sales");
  EXPECT_EQ(first["summary"]["orderCount"], 4000);

  const std::string sold = sell(Json::array({line(p1_, "Tea", 1, 50)}), 100);
  ASSERT_FALSE(sold.empty());
  const std::vector<Json> sale = rows("SELECT total_amount FROM orders WHERE id = ?1", {sold});
  ASSERT_EQ(sale.size(), 1u);
  (void)pages_read_from_file();
  trace.take();
  Json second = get_json("/api/reports/sales");
  const std::vector<StatementTrace::Run> runs = trace.take();
  const int pages = pages_read_from_file();
  EXPECT_EQ(second["summary"]["orderCount"], 4001);
  EXPECT_DOUBLE_EQ(second["summary"]["totalAmount"].get<double>(),
                   4000 * 1.75 + sale[0]["totalAmount"].get<double>());
  // The index of 4,000 orders fills more than 100 pages; the sale changed a handful.
  EXPECT_LT(pages, 40);

  SCOPED_TRACE(StatementTrace::texts(runs));
  const std::string totals = kSalesTotalsSelect;
  int totals_runs = 0;
  for (const StatementTrace::Run& run : runs) {
    if (run.sql.rfind(totals, 0) != 0) continue;
    ++totals_runs;
    // About eleven steps an order, read from the index alone: a second pass doubles it, and a
    // look-up of each order's row adds its own steps.
    EXPECT_LT(run.steps, 13 * 4001);
    std::vector<Json> plan = rows("EXPLAIN QUERY PLAN " + run.sql, {tenant_id_});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0]["detail"].get<std::string>().find("COVERING INDEX orders_report_totals_idx"),
              std::string::npos)
        << plan[0]["detail"];
  }
  EXPECT_EQ(totals_runs, 1);
}

}  // namespace
}  // namespace pos
