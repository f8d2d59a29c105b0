#pragma once
// The one read of every report statement. A report answers a failed read as no rows, so the
// failure is written to the log instead: one WARN line, target "reports", naming the report and
// carrying the store's text (never a request value).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// A report statement and its parameters, ?1 first.
struct ReportStatement {
  std::string sql;
  std::vector<std::string> params;
};

// The statement's rows, or none when it fails. A failure is logged unless `table`, the table the
// statement reads, is not part of this industry's layout: that report has nothing to read there.
std::vector<Json> report_rows(const ApiState& state, std::string_view report,
                              std::string_view table, const std::string& sql,
                              const std::vector<std::string>& params);
// The same read as bare values (query_scalar_rows), for the reports that write their answer
// without an object per row.
ScalarRows report_scalar_rows(const ApiState& state, std::string_view report, std::string_view table,
                              const std::string& sql, const std::vector<std::string>& params);

// The rows of `select` (which names ?1 the tenant and ends in "IN (") for every id of `ids`, read
// a few hundred ids a statement so no statement nears the store's limit of bound values; each row
// is handed to `take` as it is read.
void report_rows_for_ids(const ApiState& state, std::string_view report, std::string_view table,
                         const std::string& select, const std::string& tenant,
                         const std::vector<std::string>& ids,
                         const std::function<void(const Json&)>& take);

}  // namespace pos
