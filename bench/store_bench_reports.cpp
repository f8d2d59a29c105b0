/*
 * Builds the report requests the bench sends and times the SQL behind them on a raw store
 * connection. Each case holds the request's target and the matching filter parameters; raw_totals
 * turns those parameters into a ReportFilter and appends its SQL to the totals, the order load and
 * the count, so all three select by the same conditions. Failures do not stop the bench: they show
 * as empty samples, an empty plan or a count left at -1.
 */
#include "bench/store_bench_reports.h"

#include <fmt/format.h>

#include <chrono>

#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"

namespace pos::bench {
namespace {

using Clock = std::chrono::steady_clock;

ReportFilter filter_of(const ReportCase& c, const std::string& tenant_id) {
  ApiRequest request;
  request.method = "GET";
  request.query = c.query;
  return report_filter_for(request, tenant_id);
}

// The map iterates in name order, so "from" always precedes "to" in the text, and an empty map
// gives an empty string. Values are not percent-encoded, so pass only text that needs no escaping.
std::string query_text(const std::map<std::string, std::string>& query) {
  std::string text;
  for (const auto& [name, value] : query) text += (text.empty() ? "?" : "&") + name + "=" + value;
  return text;
}

// 10 warm-ups, then `samples` timed runs; empty when the statement fails.
Timing time_statement(sqlite3* db, const std::string& sql, const std::vector<std::string>& params,
                      int samples) {
  Timing timing;
  Statement statement(db, sql);
  for (int i = 0; i < 10 + samples; ++i) {
    // The clock starts before the binds, so a sample covers binding and running but not the
    // preparation, which happens once above. With 50 samples the loop runs 60 times and keeps runs
    // 10 to 59.
    Clock::time_point started = Clock::now();
    for (size_t p = 0; p < params.size(); ++p) {
      statement.bind(static_cast<int>(p) + 1, params[p]);
    }
    if (!statement.run_reading_all()) return Timing{};
    double took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (i >= 10) timing.samples_ms.push_back(took);
  }
  return timing;
}

std::string plan_of(sqlite3* db, const std::string& sql, const std::vector<std::string>& params) {
  std::string out;
  Statement plan(db, "EXPLAIN QUERY PLAN " + sql);
  for (size_t p = 0; p < params.size(); ++p) plan.bind(static_cast<int>(p) + 1, params[p]);
  // A statement that could not be prepared has a null stmt and leaves the plan empty.
  while (plan.stmt != nullptr && sqlite3_step(plan.stmt) == SQLITE_ROW) {
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, after id, parent and an unused
    // column.
    const unsigned char* detail = sqlite3_column_text(plan.stmt, 3);
    if (!out.empty()) out += "; ";
    out += detail ? reinterpret_cast<const char*>(detail) : "";
  }
  return out;
}

}  // namespace

std::vector<ReportCase> report_cases(const std::string& register_id, const std::string& day) {
  const std::map<std::string, std::string> bounds{{"from", day + "T00:00:00.000Z"},
                                                  {"to", day + "T23:59:59.999Z"}};
  std::map<std::string, std::string> register_day = bounds;
  // The z-report names its register in the path, so registerId joins only the filter parameters,
  // while the URL is built from the bounds alone.
  register_day["registerId"] = register_id;
  const std::string z_path = "/api/reports/z-report/" + register_id;
  std::vector<ReportCase> cases;
  cases.push_back({"sales-all", "/api/reports/sales", {}, "summary", {}, -1});
  cases.push_back({"sales-day", "/api/reports/sales" + query_text(bounds), bounds, "summary", {}, -1});
  cases.push_back({"z-day", z_path + query_text(bounds), register_day, "sales", {}, -1, false});
  cases.push_back({"z-all", z_path, {{"registerId", register_id}}, "sales", {}, -1, false});
  return cases;
}

std::string median_order_day(const std::filesystem::path& scope) {
  auto rows = with_connection(scope, [&](sqlite3* db) {
    // The offset is COUNT / 2 in whole numbers: 5 orders skip 2 and take the third, 4 orders also
    // take the third. An empty table yields no row and so an empty day.
    return query_rows_on(db,
                         "SELECT substr(created_at, 1, 10) AS day FROM orders ORDER BY created_at "
                         "LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM orders)",
                         {});
  });
  if (!rows.ok() || rows->empty() || !rows->front()["day"].is_string()) return {};
  return rows->front()["day"].get<std::string>();
}

RawTotals raw_totals(sqlite3* db, const ReportCase& c, const std::string& tenant_id, int samples) {
  RawTotals out;
  const ReportFilter filter = filter_of(c, tenant_id);
  const std::string sql = std::string(kSalesTotalsSelect) + filter.sql;
  out.timing = time_statement(db, sql, filter.params, samples);
  out.plan = plan_of(db, sql, filter.params);
  const std::string load = "SELECT * FROM orders" + filter.sql +
                           " ORDER BY created_at DESC, rowid DESC LIMIT " +
                           std::to_string(kReportOrderCap);
  out.order_load = time_statement(db, load, filter.params, samples);
  out.order_load_plan = plan_of(db, load, filter.params);
  // The filter's text follows the table name directly, so it must bring its own leading space.
  Statement count(db, "SELECT COUNT(*) FROM orders" + filter.sql);
  for (size_t p = 0; p < filter.params.size(); ++p) {
    count.bind(static_cast<int>(p) + 1, filter.params[p]);
  }
  if (count.stmt != nullptr && sqlite3_step(count.stmt) == SQLITE_ROW) {
    out.order_count = sqlite3_column_int64(count.stmt, 0);
  }
  return out;
}

}  // namespace pos::bench
