#include "core/api_runtime/reports/sales_report_body.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/api_runtime/orders/order_lists.h"
#include "core/api_runtime/reports/product_rollup.h"
#include "core/api_runtime/reports/report_filter.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/reports/sales_summary.h"

namespace pos {
namespace {

// Scalars and small values as json_response writes them: bytes that are not UTF-8 become U+FFFD.
std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// How one table's rows are written as objects: the members in byte order of their names, each
// name once (a later column of the same name wins, as in an object built row by row), with the
// names already written as JSON text.
struct RowLayout {
  struct Member {
    std::string name;
    std::string key;  // "\"name\":"
    size_t column;
  };
  std::vector<Member> members;

  RowLayout(const std::vector<std::string>& names, std::initializer_list<std::string_view> replaced = {}) {
    std::vector<std::pair<std::string, size_t>> last;
    for (size_t c = 0; c < names.size(); ++c) {
      auto same = std::find_if(last.begin(), last.end(), [&](const auto& entry) { return entry.first == names[c]; });
      if (same != last.end()) same->second = c;
      else last.emplace_back(names[c], c);
    }
    std::sort(last.begin(), last.end());
    for (auto& [name, column] : last) {
      if (std::find(replaced.begin(), replaced.end(), name) != replaced.end()) continue;
      members.push_back({name, dumped(Json(name)) + ":", column});
    }
  }

  std::optional<size_t> column_of(std::string_view name) const {
    for (const Member& member : members) {
      if (member.name == name) return member.column;
    }
    return std::nullopt;
  }

  // The row as an object, with `extra` members (name, JSON text; names in byte order) merged in.
  void write(std::string& out, const std::vector<Json>& row,
             const std::vector<std::pair<std::string_view, std::string_view>>& extra = {}) const {
    out.push_back('{');
    bool first = true;
    auto comma = [&] {
      if (!first) out.push_back(',');
      first = false;
    };
    size_t e = 0;
    for (const Member& member : members) {
      for (; e < extra.size() && extra[e].first < member.name; ++e) {
        comma();
        out += dumped(Json(extra[e].first)) + ":";
        out += extra[e].second;
      }
      comma();
      out += member.key;
      out += dumped(row[member.column]);
    }
    for (; e < extra.size(); ++e) {
      comma();
      out += dumped(Json(extra[e].first)) + ":";
      out += extra[e].second;
    }
    out.push_back('}');
  }
};

// Rows of `table` grouped by their `orderId` text, each group as a JSON array's text (rows in the
// order read), plus the members the product rollup reads of each line.
struct OrderGroups {
  std::unordered_map<std::string, std::string> arrays;
  std::unordered_map<std::string, Json> rollup_lines;
};

constexpr std::string_view kRollupMembers[] = {"productId", "product_id", "productName", "catalogProductName",
                                               "name",      "quantity",   "qty",         "unitPrice",
                                               "price",     "lineTotal",  "total",       "taxRate"};

OrderGroups group_rows(const ScalarRows& table, bool keep_rollup_lines) {
  OrderGroups groups;
  const RowLayout layout(table.names);
  const std::optional<size_t> order_column = layout.column_of("orderId");
  if (!order_column) return groups;
  std::vector<std::pair<std::string_view, size_t>> rollup_columns;
  if (keep_rollup_lines) {
    for (std::string_view name : kRollupMembers) {
      if (std::optional<size_t> column = layout.column_of(name)) rollup_columns.emplace_back(name, *column);
    }
  }
  for (const std::vector<Json>& row : table.rows) {
    const Json& order_id = row[*order_column];
    if (!order_id.is_string()) continue;
    const std::string& key = order_id.get_ref<const std::string&>();
    std::string& array = groups.arrays[key];
    array.push_back(array.empty() ? '[' : ',');
    layout.write(array, row);
    if (keep_rollup_lines) {
      Json& lines = groups.rollup_lines[key];
      if (lines.is_null()) lines = Json::array();
      Json line = Json::object();
      for (const auto& [name, column] : rollup_columns) line[std::string(name)] = row[column];
      lines.push_back(std::move(line));
    }
  }
  for (auto& [key, array] : groups.arrays) array.push_back(']');
  return groups;
}

}  // namespace

std::string sales_report_body(const ApiState& state, const ApiRequest& request) {
  constexpr std::string_view kReport = "sales";
  // The totals first: a sale committed between the two reads is listed but not yet counted.
  const SalesTotals totals = compute_sales_totals(state, request, kReport);
  ScalarRows orders;
  if (Result<ReportFilter> filter = build_order_filter_sql(state, request); filter.ok()) {
    orders = report_scalar_rows(state, kReport, "orders",
                                "SELECT * FROM orders" + filter->sql + " ORDER BY created_at DESC, rowid DESC LIMIT " +
                                    std::to_string(kReportOrderCap),
                                filter->params);
  }
  const RowLayout whole(orders.names);
  const std::optional<size_t> id_column = whole.column_of("id");
  std::vector<std::string> ids;
  if (id_column) {
    for (const std::vector<Json>& row : orders.rows) {
      if (row[*id_column].is_string()) ids.push_back(row[*id_column].get<std::string>());
    }
  }
  OrderGroups lines;
  OrderGroups payments;
  if (!ids.empty()) {
    // As the order list reads them: a failed read of lines or payments leaves them empty.
    Result<ScalarRows> line_rows = query_scalar_rows(state.data_dir, order_lines_statement(ids.size()), ids);
    if (line_rows.ok()) lines = group_rows(*line_rows, true);
    Result<ScalarRows> payment_rows = query_scalar_rows(state.data_dir, order_payments_statement(ids.size()), ids);
    if (payment_rows.ok()) payments = group_rows(*payment_rows, false);
  }

  // An order with an id carries its lines and payments in place of any columns of those names.
  const RowLayout with_lines(orders.names, {"items", "payments"});
  std::vector<Json> rollup_orders;
  std::string listed = "[";
  for (const std::vector<Json>& row : orders.rows) {
    if (listed.size() > 1) listed.push_back(',');
    if (!id_column || !row[*id_column].is_string()) {
      whole.write(listed, row);
      continue;
    }
    const std::string& id = row[*id_column].get_ref<const std::string&>();
    auto found_lines = lines.arrays.find(id);
    auto found_payments = payments.arrays.find(id);
    with_lines.write(listed, row,
                     {{"items", found_lines != lines.arrays.end() ? std::string_view(found_lines->second) : "[]"},
                      {"payments", found_payments != payments.arrays.end() ? std::string_view(found_payments->second)
                                                                           : "[]"}});
    auto rollup = lines.rollup_lines.find(id);
    rollup_orders.push_back(Json{{"items", rollup != lines.rollup_lines.end() ? rollup->second : Json::array()}});
  }
  listed.push_back(']');

  std::string body = "{\"combinedItems\":" + dumped(Json(rollup_product_sales(rollup_orders)));
  body += ",\"orders\":" + listed;
  body += ",\"summary\":" + dumped(summary_from_totals(totals)) + "}";
  return body;
}

}  // namespace pos
