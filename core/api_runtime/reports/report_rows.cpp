/*
 * Runs the report statements and turns a failed one into an empty answer, so callers have no error
 * to handle and cannot tell a failure from an empty result. The object and the scalar read differ
 * only in the query they call and share the logging rule. The read by ids is built on the object
 * read, so a failed batch loses its own rows and the next batches still run.
 */
#include "core/api_runtime/reports/report_rows.h"

#include <utility>

#include "core/api_runtime/request_context.h"
#include "core/app/file_log.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/tenant_scope.h"

namespace pos {

namespace {

void log_failed_read(const ApiState& state, std::string_view report, std::string_view table,
                     const Error& error) {
  if (schema_bundle_defines_table(current_industry_code(state), table)) {
    append_log_line(api_log_base_dir(state.data_dir), "WARN", "reports",
                    std::string(report) + " report read failed: " + error.message);
  }
}

}  // namespace

std::vector<Json> report_rows(const ApiState& state, std::string_view report,
                              std::string_view table, const std::string& sql,
                              const std::vector<std::string>& params) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, params);
  if (rows.ok()) return std::move(*rows);
  log_failed_read(state, report, table, rows.error());
  return {};
}

ScalarRows report_scalar_rows(const ApiState& state, std::string_view report, std::string_view table,
                              const std::string& sql, const std::vector<std::string>& params) {
  Result<ScalarRows> rows = query_scalar_rows(state.data_dir, sql, params);
  if (rows.ok()) return std::move(*rows);
  log_failed_read(state, report, table, rows.error());
  return {};
}

void report_rows_for_ids(const ApiState& state, std::string_view report, std::string_view table,
                         const std::string& select, const std::string& tenant,
                         const std::vector<std::string>& ids,
                         const std::function<void(const Json&)>& take) {
  constexpr size_t kIdsPerStatement = 400;
  for (size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    // With 1000 ids the batches hold 400, 400 and 200; the tenant is bound again in each, so a
    // statement carries at most 401 values.
    const size_t end = std::min(ids.size(), start + kIdsPerStatement);
    std::vector<std::string> params{tenant};
    std::string sql = select;
    for (size_t i = start; i < end; ++i) {
      params.push_back(ids[i]);
      // The tenant already holds ?1, so the first id of each batch is ?2 and three ids give
      // "?2,?3,?4". The comma depends on `start`, not on 0, because each batch begins a new list.
      sql += (i == start ? "?" : ",?") + std::to_string(params.size());
    }
    sql += ")";
    for (const Json& row : report_rows(state, report, table, sql, params)) take(row);
  }
}

}  // namespace pos
