#pragma once
// The report phase of the store bench: the sales summary and the z-report through the till's API,
// each beside its totals statement run straight on the store.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/store_bench_data.h"

namespace pos::bench {

struct ReportCase {
  std::string name;                          // "sales-all", "sales-day", "z-day", "z-all"
  std::string target;                        // the request's path and query
  std::map<std::string, std::string> query;  // the report filter's parameters it amounts to
  std::string count_member;                  // where the answer holds the summary
  Timing api;
  int64_t api_order_count = -1;  // the summary's orderCount of the last answer
  // The sales report counts orders by when they were made, as the raw statement does; a z-report
  // counts the sales whose money the register's shifts took, which the bench's seeded orders (made
  // without a shift) never are, so its count is not compared.
  bool counts_orders_by_date = true;
};

// The four cases for the register `register_id`; `day` (YYYY-MM-DD) bounds the day cases with
// the front end's millisecond bounds.
std::vector<ReportCase> report_cases(const std::string& register_id, const std::string& day);

// The day of the median order's creation time, YYYY-MM-DD; empty when it cannot be read.
std::string median_order_day(const std::filesystem::path& scope);

// The case's totals statement and order load as the route builds them, on the raw store
// connection.
struct RawTotals {
  Timing timing;
  std::string plan;         // EXPLAIN QUERY PLAN, its details joined by "; "
  int64_t order_count = -1;  // COUNT(*) of the orders the filter selects
  // The newest-500 load of the summary (without lines and payments), beside the totals.
  Timing order_load;
  std::string order_load_plan;
};
RawTotals raw_totals(sqlite3* db, const ReportCase& c, const std::string& tenant_id, int samples);

}  // namespace pos::bench
