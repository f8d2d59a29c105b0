/*
 * Turns a request's filter parameters into SQL conditions with their values bound separately.
 * report_filter_for opens the WHERE clause with the order status and the tenant, and
 * append_report_filter_predicates adds one condition per parameter present, following a fixed
 * table. Placeholders are numbered by position in the value list, so text and values must grow
 * together.
 */
#include "core/api_runtime/reports/report_filter.h"

#include <array>
#include <optional>

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

// The placeholder's number is written between the two texts of an entry. Some entries also refer
// to ?1, so the tenant has to be the first bound value.
constexpr std::array<ReportFilterParam, 7> kParams{{
    {"registerId", " AND {c}register_id = ?", ""},
    {"locationId", " AND {c}register_id IN (SELECT id FROM registers WHERE location_id = ?",
     " AND tenant_id = ?1)"},
    {"cashierId", " AND {c}cashier_id = ?", ""},
    {"channel", " AND {c}source_channel = ?", ""},
    // A sale matches by what was tendered: a refund paid back in cash does not make a card sale
    // a cash one.
    {"paymentMethod",
     " AND EXISTS (SELECT 1 FROM payments p WHERE p.order_id = {o}id AND p.tenant_id = ?1 AND "
     "p.amount > 0 AND p.method = ?",
     ")"},
    {"from", " AND {c}created_at >= ?", ""},
    {"to", " AND {c}created_at <= ?", ""},
}};

void append_with_alias(std::string& sql, std::string_view text, std::string_view columns,
                       std::string_view row) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Skipping two characters here and one in the loop step passes the whole marker. With the
    // alias "o.", "{c}status" becomes "o.status".
    if (text.substr(i, 3) == "{c}") {
      sql += columns;
      i += 2;
    } else if (text.substr(i, 3) == "{o}") {
      sql += row;
      i += 2;
    } else {
      sql += text[i];
    }
  }
}

}  // namespace

std::span<const ReportFilterParam> report_filter_params() { return kParams; }

void append_report_filter_predicates(const ApiRequest& request, std::string_view alias,
                                     std::string& sql, std::vector<std::string>& params,
                                     std::string_view time_column) {
  // Inside the payments subquery a bare id could resolve to a column of payments, so the order's
  // row is named even when no alias is given.
  const std::string_view row = alias.empty() ? std::string_view("orders.") : alias;
  for (const ReportFilterParam& param : kParams) {
    std::optional<std::string> value = query_param(request, std::string(param.name));
    if (!value) continue;
    const bool time_bound = param.name == "from" || param.name == "to";
    params.push_back(time_bound ? stored_time_bound(*value) : std::move(*value));
    // A given time column replaces created_at for both bounds and is used as it stands, without
    // the alias.
    if (time_bound && !time_column.empty()) {
      sql += " AND ";
      sql += time_column;
      sql += param.name == "from" ? " >= ?" : " <= ?";
    } else {
      append_with_alias(sql, param.before, alias, row);
    }
    // With the tenant already bound, a register and an end time under alias "o." give " AND
    // o.register_id = ?2 AND o.created_at <= ?3".
    sql += std::to_string(params.size());
    append_with_alias(sql, param.after, alias, row);
  }
}

ReportFilter report_filter_for(const ApiRequest& request, const std::string& tenant,
                               std::string_view alias, std::string_view time_column) {
  const std::string_view row = alias.empty() ? std::string_view("orders.") : alias;
  ReportFilter filter;
  // Pushed before anything else, which makes the tenant ?1.
  filter.params.push_back(tenant);
  append_with_alias(filter.sql, " WHERE {c}status = 1 AND {c}tenant_id = ?1", alias, row);
  append_report_filter_predicates(request, alias, filter.sql, filter.params, time_column);
  return filter;
}

Result<ReportFilter> build_order_filter_sql(const ApiState& state, const ApiRequest& request) {
  Result<std::string> tenant = current_tenant_id(state);
  // Without a tenant the error goes back to the caller and no filter is built.
  if (!tenant.ok()) return std::move(tenant).error();
  return report_filter_for(request, *tenant);
}

}  // namespace pos
