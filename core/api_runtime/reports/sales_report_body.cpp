#include "core/api_runtime/reports/sales_report_body.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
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

// Values written onto the end of one text as json_response writes them (Json::dump without indent,
// bytes that are not UTF-8 as U+FFFD), through one serializer for the whole text: a dump per value
// would set up a serializer and a text of its own for each of the report's tens of thousands.
class JsonText {
 public:
  explicit JsonText(std::string& text)
      : out(text),
        serializer_(std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(text), ' ',
                    Json::error_handler_t::replace) {}
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  void value(const Json& written) { serializer_.dump(written, false, false, 0); }
  // A member's name and its colon.
  void name(std::string_view text) {
    value(Json(text));
    out.push_back(':');
  }

  std::string& out;

 private:
  nlohmann::detail::serializer<Json> serializer_;
};

// One value's JSON text.
std::string dumped(const Json& value) {
  std::string text;
  JsonText(text).value(value);
  return text;
}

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

  // The row as an object, with `extra` members (name, writer of the value; names in byte order)
  // merged in.
  using Extra = std::pair<std::string_view, std::function<void()>>;
  void write(JsonText& text, const std::vector<Json>& row, const std::vector<Extra>& extra = {}) const {
    std::string& out = text.out;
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
        text.name(extra[e].first);
        extra[e].second();
      }
      comma();
      out += member.key;
      text.value(row[member.column]);
    }
    for (; e < extra.size(); ++e) {
      comma();
      text.name(extra[e].first);
      extra[e].second();
    }
    out.push_back('}');
  }
};

// The rows of one table (lines or payments) by their `orderId` text, each order's in the order
// read; rows without a text `orderId` belong to none.
struct OrderGroups {
  const ScalarRows* table = nullptr;
  std::optional<RowLayout> layout;
  std::unordered_map<std::string_view, std::vector<size_t>> rows;

  explicit OrderGroups(const ScalarRows* read) : table(read) {
    if (table == nullptr) return;
    layout.emplace(table->names);
    const std::optional<size_t> order_column = layout->column_of("orderId");
    if (!order_column) return;
    for (size_t r = 0; r < table->rows.size(); ++r) {
      const Json& order_id = table->rows[r][*order_column];
      if (order_id.is_string()) rows[order_id.get_ref<const std::string&>()].push_back(r);
    }
  }

  const std::vector<size_t>* of(const std::string& order_id) const {
    auto found = rows.find(order_id);
    return found != rows.end() ? &found->second : nullptr;
  }

  // The order's rows as a JSON array ("[]" for none).
  void write(JsonText& text, const std::string& order_id) const {
    text.out.push_back('[');
    if (const std::vector<size_t>* found = of(order_id)) {
      for (size_t i = 0; i < found->size(); ++i) {
        if (i > 0) text.out.push_back(',');
        layout->write(text, table->rows[(*found)[i]]);
      }
    }
    text.out.push_back(']');
  }
};

constexpr std::string_view kRollupMembers[] = {"productId", "product_id", "productName", "catalogProductName",
                                               "name",      "quantity",   "qty",         "unitPrice",
                                               "price",     "lineTotal",  "total",       "taxRate"};

// Each order as the product rollup reads it: {items} with the members it reads of each line.
std::vector<Json> rollup_orders_of(const OrderGroups& lines, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, size_t>> columns;
  if (lines.layout) {
    for (std::string_view name : kRollupMembers) {
      if (std::optional<size_t> column = lines.layout->column_of(name)) columns.emplace_back(name, *column);
    }
  }
  std::vector<Json> orders;
  orders.reserve(ids.size());
  for (const std::string& id : ids) {
    Json items = Json::array();
    if (const std::vector<size_t>* found = lines.of(id)) {
      for (size_t r : *found) {
        Json line = Json::object();
        for (const auto& [name, column] : columns) line[name] = lines.table->rows[r][column];
        items.push_back(std::move(line));
      }
    }
    orders.push_back(Json{{"items", std::move(items)}});
  }
  return orders;
}

// The members of a table's rows, for the size of the text they are written to.
size_t member_count(const Result<ScalarRows>& table) {
  return table.ok() ? table->names.size() * table->rows.size() : 0;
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
  auto id_of = [&](const std::vector<Json>& row) -> const std::string* {
    if (!id_column || !row[*id_column].is_string()) return nullptr;
    return &row[*id_column].get_ref<const std::string&>();
  };
  std::vector<std::string> ids;
  for (const std::vector<Json>& row : orders.rows) {
    if (const std::string* id = id_of(row)) ids.push_back(*id);
  }
  // As the order list reads them: a failed read of lines or payments leaves them empty.
  Result<ScalarRows> line_rows = ScalarRows{};
  Result<ScalarRows> payment_rows = ScalarRows{};
  if (!ids.empty()) {
    line_rows = query_scalar_rows(state.data_dir, order_lines_statement(ids.size()), ids);
    payment_rows = query_scalar_rows(state.data_dir, order_payments_statement(ids.size()), ids);
  }
  const OrderGroups lines(line_rows.ok() ? &*line_rows : nullptr);
  const OrderGroups payments(payment_rows.ok() ? &*payment_rows : nullptr);

  const std::vector<Json> combined = rollup_product_sales(rollup_orders_of(lines, ids));

  // One text for the whole answer, sized for the rows it is written from.
  std::string body;
  body.reserve(4096 + 256 * combined.size() +
               32 * (orders.names.size() * orders.rows.size() + member_count(line_rows) + member_count(payment_rows)));
  JsonText text(body);
  body += "{\"combinedItems\":[";
  for (size_t i = 0; i < combined.size(); ++i) {
    if (i > 0) body.push_back(',');
    text.value(combined[i]);
  }
  body += "],\"orders\":[";
  // An order with an id carries its lines and payments in place of any columns of those names.
  const RowLayout with_lines(orders.names, {"items", "payments"});
  bool first = true;
  for (const std::vector<Json>& row : orders.rows) {
    if (!first) body.push_back(',');
    first = false;
    const std::string* id = id_of(row);
    if (id == nullptr) {
      whole.write(text, row);
      continue;
    }
    with_lines.write(text, row,
                     {{"items", [&] { lines.write(text, *id); }}, {"payments", [&] { payments.write(text, *id); }}});
  }
  body += "],\"summary\":";
  text.value(summary_from_totals(totals));
  body.push_back('}');
  return body;
}

}  // namespace pos
