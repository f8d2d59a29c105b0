/*
 * Moves the add-ons of sold lines between the JSON `modifiers` array on a line and the rows of
 * `order_item_modifiers`. On the way in, settling rewrites the array from the catalog, and the
 * insert builder turns the result into statements; settling has to come first, because the builder
 * takes names and prices from the line as it finds them. On the way out, both attach functions
 * gather line ids, read the rows through one shared reader and put the rebuilt arrays back on the
 * lines with matching ids.
 */
#include "core/api_runtime/orders/line_modifiers.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_item_rows.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_placeholders.h"

namespace pos {
namespace {

// Ids bound a few hundred a statement, so no statement nears the store's limit of bound values.
constexpr size_t kIdsPerStatement = 400;

// `modifierId` wins when both keys are present; an empty result means the entry names no stored
// modifier.
std::string modifier_id_of(const Json& modifier) {
  std::string id = text_of(modifier, "modifierId");
  return id.empty() ? text_of(modifier, "id") : id;
}

// The pointer refers into `line` and dies when its `modifiers` is replaced. An empty array still
// gives a pointer, so only a missing or non-array value reads as null.
const Json* modifiers_of(const Json& line) {
  if (!line.is_object()) return nullptr;
  auto found = line.find("modifiers");
  return found != line.end() && found->is_array() ? &*found : nullptr;
}

// Rows of `select` (whose last clause is "IN (") for every id, keyed by `key`; a failed read, as
// in a store without the table, counts as no rows.
std::map<std::string, std::vector<Json>> rows_by(const ApiState& state, const std::string& select,
                                                 const std::string& tail,
                                                 const std::vector<std::string>& ids,
                                                 std::string_view key) {
  std::map<std::string, std::vector<Json>> found;
  for (size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    // The last batch takes the remainder: 900 ids run as 400, 400 and 100.
    const size_t count = std::min(kIdsPerStatement, ids.size() - start);
    std::vector<std::string> params(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                    ids.begin() + static_cast<std::ptrdiff_t>(start + count));
    Result<std::vector<Json>> rows = query_rows_json(
        state.data_dir, select + sql_placeholder_list(count) + ")" + tail, std::move(params));
    // Only this batch's ids lose their rows; the other batches are still read and returned.
    if (!rows.ok()) continue;
    // Appending in arrival order keeps the order that `tail` asked for within each key.
    for (Json& row : *rows) found[text_of(row, key)].push_back(std::move(row));
  }
  return found;
}

// A missing, NaN or infinite price becomes 0, so neither the settled JSON nor the bound text
// carries a non-finite number.
Json price_of(const Json& row) {
  std::optional<double> price = json_field_f64(row, "priceDelta");
  return price && std::isfinite(*price) ? *price : 0.0;
}

}  // namespace

void settle_line_modifiers(const SaleCatalog& catalog, std::vector<Json>& lines) {
  const std::map<std::string, Json>& known = catalog.modifiers;

  for (Json& line : lines) {
    const Json* modifiers = modifiers_of(line);
    if (!modifiers) continue;
    // Built apart from the line, because `modifiers` still points at the array being read.
    Json settled = Json::array();
    for (const Json& modifier : *modifiers) {
      const std::string id = modifier_id_of(modifier);
      // A match ignores what the line sent: {id: "m1", name: "Cheese", priceDelta: 9} against a
      // stored "Extra cheese" at 1.5 settles as "m1", "Extra cheese", 1.5.
      if (auto row = known.find(id); !id.empty() && row != known.end()) {
        const Json& stored = row->second;
        settled.push_back(Json{{"modifierId", id},
                               {"name", text_of(stored, "name")},
                               {"priceDelta", price_of(stored)}});
        continue;
      }
      std::string name = text_of(modifier, "name");
      if (name.empty()) continue;
      settled.push_back(Json{{"modifierId", nullptr}, {"name", std::move(name)}, {"priceDelta", 0.0}});
    }
    // This frees the array `modifiers` points to, so it has to follow the loop.
    line["modifiers"] = std::move(settled);
  }
}

std::vector<StatementEntry> line_modifier_inserts(const std::string& tenant_id,
                                                  const std::vector<Json>& lines,
                                                  const std::set<std::string>& columns) {
  std::vector<StatementEntry> inserts;
  if (columns.empty()) return inserts;
  // One time serves every row of the call, so `created_at` cannot tell the add-ons' order; the
  // readers sort by rowid instead.
  const std::string now = std::to_string(now_unix_ms());
  for (const Json& line : lines) {
    const Json* modifiers = modifiers_of(line);
    std::optional<std::string_view> line_id = json_field_str(line, "id");
    // Without a text `id` on the line its add-ons would have nothing to be found by later, so none
    // are written.
    if (!modifiers || !line_id) continue;
    for (const Json& modifier : *modifiers) {
      std::string name = text_of(modifier, "name");
      if (name.empty()) continue;
      std::string id = text_of(modifier, "modifierId");
      // An add-on the till does not hold is stored with a NULL id, which the reader turns back
      // into a JSON null.
      WriteParam modifier_id = id.empty() ? WriteParam(std::nullopt) : WriteParam(std::move(id));
      // Statements follow the order of the lines and their add-ons; running them in that order is
      // what lets a rowid sort give back the sale order.
      inserts.push_back(StatementEntry{
          "INSERT INTO order_item_modifiers (id, tenant_id, order_item_id, modifier_id, name, "
          "price_delta, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          {new_clock_uuid_text(), tenant_id, std::string(*line_id), std::move(modifier_id),
           std::move(name), display_number(price_of(modifier)), now}});
    }
  }
  return inserts;
}

std::map<std::string, Json> kept_line_modifiers(const ApiState& state,
                                                const std::vector<std::string>& line_ids) {
  std::map<std::string, Json> kept;
  // With no ids there is nothing to ask for, and the column check spares a query against a table
  // the store lacks.
  if (line_ids.empty() || order_item_modifiers_column_names(state).empty()) return kept;
  const std::map<std::string, std::vector<Json>> rows = rows_by(
      state,
      "SELECT order_item_id, modifier_id, name, price_delta FROM order_item_modifiers "
      "WHERE order_item_id IN (",
      " ORDER BY rowid", line_ids, "orderItemId");
  for (const auto& [line_id, entries] : rows) {
    Json list = Json::array();
    for (const Json& row : entries) {
      std::optional<std::string_view> id = json_field_str(row, "modifierId");
      list.push_back(Json{{"modifierId", id ? Json(std::string(*id)) : Json(nullptr)},
                          {"name", text_of(row, "name")},
                          {"priceDelta", price_of(row)}});
    }
    // Lines without rows get no entry here, which is how callers tell them from lines with
    // add-ons.
    kept.emplace(line_id, std::move(list));
  }
  return kept;
}

namespace {

void set_kept(const std::map<std::string, Json>& kept, Json& lines) {
  if (!lines.is_array()) return;
  for (Json& line : lines) {
    std::optional<std::string_view> id = json_field_str(line, "id");
    if (!id) continue;
    // The list is copied, so `kept` stays whole and the line's earlier `modifiers` value is
    // replaced, not merged.
    if (auto found = kept.find(std::string(*id)); found != kept.end()) line["modifiers"] = found->second;
  }
}

void collect_line_ids(const Json& lines, std::vector<std::string>& ids) {
  if (!lines.is_array()) return;
  for (const Json& line : lines) {
    if (std::optional<std::string_view> id = json_field_str(line, "id")) ids.emplace_back(*id);
  }
}

}  // namespace

void attach_orders_line_modifiers(const ApiState& state, std::vector<Json>& orders) {
  std::vector<std::string> ids;
  for (const Json& order : orders) {
    if (order.is_object() && order.contains("items")) collect_line_ids(order["items"], ids);
  }
  // One lookup covers the lines of all the orders: three orders of four lines each ask for twelve
  // ids in a single statement, not three.
  const std::map<std::string, Json> kept = kept_line_modifiers(state, ids);
  if (kept.empty()) return;
  for (Json& order : orders) {
    // The `contains` check matters here too: operator[] on a mutable order would add a null
    // `items` key to one that had none.
    if (order.is_object() && order.contains("items")) set_kept(kept, order["items"]);
  }
}

void attach_line_modifiers(const ApiState& state, Json& lines) {
  std::vector<std::string> ids;
  collect_line_ids(lines, ids);
  const std::map<std::string, Json> kept = kept_line_modifiers(state, ids);
  if (!kept.empty()) set_kept(kept, lines);
}

}  // namespace pos
