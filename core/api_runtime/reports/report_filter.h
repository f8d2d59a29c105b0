#pragma once
// The one selection of every sales report: the paid orders of the current tenant, narrowed by up
// to seven query parameters, so a parameter means the same in every report.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// A query parameter of the filter and its predicate. In `before` and `after`, "{c}" stands for the
// prefix of the order's columns ("" or an alias such as "o.") and "{o}" for the order row
// ("orders." or the alias); the value's placeholder goes between them.
struct ReportFilterParam {
  std::string_view name;
  std::string_view before;
  std::string_view after;
};

// The seven parameters in the order they are examined. `from` and `to` bind through
// `stored_time_bound`, the others as sent (trimmed).
std::span<const ReportFilterParam> report_filter_params();

struct ReportFilter {
  std::string sql;                  // " WHERE status = 1 AND tenant_id = ?1 ...", to follow FROM
  std::vector<std::string> params;  // ?1 is the tenant, the rest numbered by presence
};

// Appends to a statement already begun (its tenant as ?1) one predicate and one parameter for each
// of the seven parameters present, columns prefixed with `alias`; placeholders follow `params`.
// `from` and `to` test `time_column` when one is named (a refund counts when it was paid back,
// not when its sale was), else the order's own time.
void append_report_filter_predicates(const ApiRequest& request, std::string_view alias,
                                     std::string& sql, std::vector<std::string>& params,
                                     std::string_view time_column = {});

// The filter for `tenant`, its columns prefixed with `alias` ("" for none, else such as "o."),
// its time bounds on `time_column` when one is named.
ReportFilter report_filter_for(const ApiRequest& request, const std::string& tenant,
                               std::string_view alias = {}, std::string_view time_column = {});

// The filter over `orders` for the current tenant; fails only when the tenant cannot be read, and
// the reports then answer as if nothing matched.
Result<ReportFilter> build_order_filter_sql(const ApiState& state, const ApiRequest& request);

}  // namespace pos
