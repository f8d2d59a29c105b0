#pragma once
// The records a manager should look at, in nine fixed kinds: each kind is one statement of at most
// 100 rows, each row one entry of the same shape pointing at the report where it can be examined.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/base/json.h"

namespace pos {

struct DashboardExceptionKind {
  std::string_view type;
  std::string_view title;
  std::string_view source_type;
  std::string_view source_link;
  std::string_view table;  // the table the statement reads
  const char* sql;  // the tenant as ?1; low and dead stock's statements are built by their own functions
};

// The nine kinds in the order their entries are listed.
std::span<const DashboardExceptionKind> dashboard_exception_kinds();

// The low-stock statement: the levels (of `locationId` when given) that count as low stock,
// lowest first.
ReportStatement low_stock_statement(const ApiRequest& request, const std::string& tenant);

// The dead-stock statement: positive stock (of `locationId` when given) without an order line of
// its product created at or after the cutoff. The cutoff is `from` as the store compares a stored
// time, else the clock 90 days back, never before 1970.
ReportStatement dead_stock_statement(const ApiRequest& request, const std::string& tenant);

// {amount, description, id, occurredAt, severity, sourceId, sourceLink, sourceName, sourceType,
// title, type}
// for one row of `kind`'s statement; a row lacking members takes the defaults.
Json exception_from_row(const Json& row, std::string_view type, std::string_view title,
                        std::string_view source_type, std::string_view source_link);

// Drops, keeping the order of the rest, every entry whose `type` is not exactly `type`.
void keep_exceptions_of_type(std::vector<Json>& list, std::string_view type);

// Every kind's entries in the kinds' order, narrowed by the request's `exceptionType`. A kind whose
// read fails lists nothing.
std::vector<Json> dashboard_exceptions(const ApiState& state, const ApiRequest& request,
                                       const std::string& tenant);

}  // namespace pos
