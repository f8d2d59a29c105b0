#include "core/api_runtime/orders/order_item_rows.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/sql_placeholders.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_scope.h"

namespace pos {
namespace {

// Keys a normalised line carries over untouched: the kitchen, pharmacy and modifier details that
// later readers interpret themselves.
constexpr std::string_view kCopiedLineKeys[] = {"notes",          "course",        "seat",
                                                "kitchenStation", "kitchenStatus", "batchId",
                                                "prescriptionId", "modifiers"};

std::optional<double> first_number(const Json& line, std::string_view key,
                                   std::string_view alias = {}) {
  if (auto value = json_field_f64(line, key)) return value;
  if (!alias.empty()) return json_field_f64(line, alias);
  return std::nullopt;
}


Json normalize_line(const Json& line) {
  double quantity = first_number(line, "quantity", "qty").value_or(1.0);
  double unit_price = first_number(line, "unitPrice", "price").value_or(0.0);
  double line_total = first_number(line, "lineTotal", "total").value_or(quantity * unit_price);

  std::string product_name = "Item";
  if (auto text = json_field_str(line, "productName")) {
    product_name = std::string(*text);
  } else if (auto name = json_field_str(line, "name")) {
    product_name = std::string(*name);
  }

  Json out = Json::object();
  auto id = json_field_integer_text(line, "id");
  out["id"] = id ? *id : new_clock_uuid_text();
  out["productId"] = json_field_integer_text(line, "productId").value_or("");
  out["productName"] = product_name;
  out["quantity"] = finite_or_null(quantity);
  out["unitPrice"] = finite_or_null(unit_price);
  out["lineTotal"] = finite_or_null(line_total);
  out["taxRate"] = finite_or_null(first_number(line, "taxRate").value_or(0.0));
  out["modifierTotal"] = finite_or_null(first_number(line, "modifierTotal").value_or(0.0));
  if (line.is_object()) {
    for (std::string_view key : kCopiedLineKeys) {
      if (auto it = line.find(key); it != line.end()) out[std::string(key)] = *it;
    }
  }
  return out;
}

// Non-finite values count as unusable: "inf" or "nan" would be stored as text in a numeric column.
std::string number_text(std::optional<double> value, double fallback) {
  return display_number(value && std::isfinite(*value) ? *value : fallback);
}

WriteParam optional_number_text(const Json& line, std::string_view key) {
  auto value = json_field_f64(line, key);
  if (value && std::isfinite(*value)) return display_number(*value);
  return std::nullopt;
}

// Table column names built from the row writer's kept layouts, by store key and table, all under
// the count of layout drops `kept_columns_generation`; a drop empties them.
std::mutex kept_columns_mutex;
uint64_t kept_columns_generation = 0;
std::map<std::string, std::map<std::string, std::shared_ptr<const std::set<std::string>>, std::less<>>,
         std::less<>>
    kept_columns;

// The table's columns as the row writer's layout cache holds them: read once per store and table,
// forgotten after a column addition, a table rebuild or a replaced store. A sale asks several
// times, so the set is kept too, as long as no layout has been dropped since it was built.
ColumnNames table_column_names(const ApiState& state, std::string_view table) {
  static const auto none = std::make_shared<const std::set<std::string>>();
  Result<std::filesystem::path> store = initialize_local_store(state.data_dir);
  if (!store.ok()) return ColumnNames(none);
  const std::string store_key = store_key_text(*store);
  // Read before the layout: what is built from a layout read before a drop carries an older count.
  const uint64_t generation = table_layouts_generation();
  {
    std::lock_guard<std::mutex> lock(kept_columns_mutex);
    if (generation > kept_columns_generation) {
      kept_columns.clear();
      kept_columns_generation = generation;
    }
    if (auto in_store = kept_columns.find(store_key);
        generation == kept_columns_generation && in_store != kept_columns.end()) {
      if (auto kept = in_store->second.find(table); kept != in_store->second.end()) {
        return ColumnNames(kept->second);
      }
    }
  }
  std::shared_ptr<const std::set<std::string>> names;
  // A kept layout needs no turn on the store's connection.
  if (std::optional<TableLayout> kept = kept_table_layout(store_key, table)) {
    names = std::make_shared<const std::set<std::string>>(kept->columns.begin(), kept->columns.end());
  } else {
    Result<TableLayout> layout =
        with_store_file(*store, [&](sqlite3* db) { return cached_schema_table_layout(db, table); });
    if (!layout.ok()) return ColumnNames(none);
    names = std::make_shared<const std::set<std::string>>(layout->columns.begin(), layout->columns.end());
  }
  std::lock_guard<std::mutex> lock(kept_columns_mutex);
  if (generation == kept_columns_generation) {
    kept_columns[store_key].insert_or_assign(std::string(table), names);
  }
  return ColumnNames(std::move(names));
}

}  // namespace

std::vector<Json> normalize_order_lines(const std::vector<Json>& lines) {
  std::vector<Json> out;
  out.reserve(lines.size());
  for (const Json& line : lines) out.push_back(normalize_line(line));
  return out;
}

std::set<std::string> collect_column_names(const std::vector<Json>& rows) {
  std::set<std::string> names;
  for (const Json& row : rows) {
    if (auto name = json_field_str(row, "name")) names.emplace(*name);
  }
  return names;
}

ColumnNames orders_column_names(const ApiState& state) {
  return table_column_names(state, "orders");
}

ColumnNames order_items_column_names(const ApiState& state) {
  return table_column_names(state, "order_items");
}

ColumnNames order_item_modifiers_column_names(const ApiState& state) {
  return table_column_names(state, "order_item_modifiers");
}

StatementEntry build_order_item_insert(const std::string& tenant_id, const std::string& order_id,
                                       const Json& line, const std::set<std::string>& columns) {
  // One clock reading for both time columns, so a new row's created and updated times agree.
  const std::string now = now_iso8601();
  auto time_text = [&](std::string_view key) {
    auto sent = json_field_str(line, key);
    return sent ? std::string(*sent) : now;
  };
  WriteParam product_name = json_field_string(line, "productName");
  if (!product_name) product_name = json_field_string(line, "name");
  auto id = json_field_str(line, "id");

  std::vector<std::string> names = {
      "id",       "tenant_id",  "order_id", "product_id", "product_name", "unit_price", "quantity",
      "tax_rate", "line_total", "notes",    "created_at", "created_by",   "updated_at"};
  WriteParams params = {
      id ? std::string(*id) : new_clock_uuid_text(),
      tenant_id,
      order_id,
      json_field_string(line, "productId"),
      product_name,
      number_text(first_number(line, "unitPrice", "price"), 0.0),
      number_text(first_number(line, "quantity", "qty"), 1.0),
      number_text(first_number(line, "taxRate"), 0.0),
      number_text(first_number(line, "lineTotal"), 0.0),
      json_field_string(line, "notes"),
      time_text("createdAt"),
      json_field_string(line, "createdBy"),
      time_text("updatedAt"),
  };

  auto optional_column = [&](const char* column, WriteParam value) {
    if (!columns.contains(column)) return;
    names.emplace_back(column);
    params.push_back(std::move(value));
  };
  optional_column("batch_id", json_field_string(line, "batchId"));
  optional_column("prescription_id", json_field_string(line, "prescriptionId"));
  optional_column("course", number_text(first_number(line, "course"), 1.0));
  optional_column("seat", optional_number_text(line, "seat"));
  optional_column("kitchen_station", optional_number_text(line, "kitchenStation"));
  optional_column("kitchen_status", number_text(first_number(line, "kitchenStatus"), 1.0));
  optional_column("modifier_total", number_text(first_number(line, "modifierTotal"), 0.0));

  std::string sql = "INSERT INTO order_items (";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += names[i];
  }
  // A line sent without a name (blank, or the placeholder "Item" a line is read with) is stored
  // under its product's own, so the kitchen, the bill and the receipt never print a nameless
  // line (?4 is the product id, ?5 the name sent).
  sql +=
      ") VALUES (?1, ?2, ?3, ?4, COALESCE(CASE WHEN TRIM(COALESCE(?5, '')) = '' OR lower(TRIM(?5)) = 'item' "
      "THEN (SELECT name FROM products WHERE id = ?4) END, ?5)";
  if (names.size() > 5) sql += ", " + sql_placeholder_list(names.size() - 5, 6);
  sql += ")";
  return StatementEntry{std::move(sql), std::move(params)};
}

}  // namespace pos
