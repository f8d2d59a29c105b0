#include "core/api_runtime/orders/order_line_changes.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "core/api_runtime/orders/line_modifiers.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_item_rows.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

constexpr double kQuantityStep = 1e-9;
// Kitchen statuses from "cooking" on: the kitchen has started the dish.
constexpr double kKitchenStarted = 2;

// The add-ons of a line as one text, in a fixed order: the same add-ons in another order are the
// same dish.
std::string add_ons_key(const Json& line) {
  std::vector<std::string> names;
  for (const Json& modifier : array_of(line, "modifiers")) {
    std::string id = text_of(modifier, "modifierId");
    names.push_back(id.empty() ? "name:" + text_of(modifier, "name") : "id:" + id);
  }
  std::sort(names.begin(), names.end());
  std::string key;
  for (const std::string& name : names) key += name + '\n';
  return key;
}

// What makes two lines the same dish, whatever their quantities and prices.
std::string dish_key(const Json& line) {
  std::string key;
  for (const char* member : {"productId", "notes", "batchId", "prescriptionId"}) {
    key += text_of(line, member) + '\x1f';
  }
  return key + add_ons_key(line);
}

bool same_money(const Json& a, const Json& b, std::string_view key) {
  return std::fabs(number_of(a, key) - number_of(b, key)) < kHalfCent;
}

// The name the sent line gives its dish; a blank one, or the "Item" a nameless line is read
// with, keeps the stored name.
std::string name_of(const Json& sent, const Json& stored) {
  std::string name = text_of(sent, "productName");
  if (name.empty() || trim_lowercase(name) == "item") return text_of(stored, "productName");
  return name;
}

bool same_figures(const Json& sent, const Json& stored) {
  return std::fabs(number_of(sent, "quantity", 1) - number_of(stored, "quantity", 1)) < kQuantityStep &&
         std::fabs(number_of(sent, "taxRate") - number_of(stored, "taxRate")) < kQuantityStep &&
         same_money(sent, stored, "unitPrice") && same_money(sent, stored, "lineTotal") &&
         same_money(sent, stored, "modifierTotal") &&
         name_of(sent, stored) == text_of(stored, "productName");
}

// The stored line with the sent line's figures; its id, kitchen status, add-ons and times stay.
Json changed_line(const Json& stored, const Json& sent, double quantity, double line_total) {
  Json line = stored;
  line["productName"] = name_of(sent, stored);
  line["unitPrice"] = sent.value("unitPrice", Json(0.0));
  line["quantity"] = quantity;
  line["lineTotal"] = finite_or_null(line_total);
  line["taxRate"] = sent.value("taxRate", Json(0.0));
  line["modifierTotal"] = sent.value("modifierTotal", Json(0.0));
  for (const char* member : {"batchId", "prescriptionId"}) line[member] = sent.value(member, Json());
  return line;
}

StatementEntry line_update(const Json& line, const LineStore& store) {
  std::vector<std::string> names = {"product_name", "unit_price", "quantity", "tax_rate",
                                    "line_total", "notes"};
  WriteParams params = {text_of(line, "productName"),
                        display_number(number_of(line, "unitPrice")),
                        display_number(number_of(line, "quantity", 1)),
                        display_number(number_of(line, "taxRate")),
                        display_number(number_of(line, "lineTotal")),
                        json_field_string(line, "notes")};
  auto optional_column = [&](const char* column, WriteParam value) {
    if (!store.item_columns.contains(column)) return;
    names.emplace_back(column);
    params.push_back(std::move(value));
  };
  optional_column("modifier_total", display_number(number_of(line, "modifierTotal")));
  optional_column("batch_id", json_field_string(line, "batchId"));
  optional_column("prescription_id", json_field_string(line, "prescriptionId"));
  optional_column("updated_at", store.now);
  if (!store.author.empty()) optional_column("updated_by", store.author);
  std::string sql = "UPDATE order_items SET ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += names[i] + " = ?" + std::to_string(i + 1);
  }
  const size_t n = names.size();
  sql += " WHERE id = ?" + std::to_string(n + 1) + " AND order_id = ?" + std::to_string(n + 2);
  params.push_back(text_of(line, "id"));
  params.push_back(store.order_id);
  return StatementEntry{std::move(sql), std::move(params)};
}

// A dish for the kitchen ticket: the line with the quantity still to make.
Json for_kitchen(const Json& line, double quantity) {
  Json dish = line;
  dish["quantity"] = quantity;
  return dish;
}

}  // namespace

LineChanges plan_line_changes(const std::vector<Json>& sent, const std::vector<Json>& stored,
                              const LineStore& store) {
  LineChanges changes;
  const bool kitchen = store.item_columns.contains("kitchen_status");
  std::vector<std::optional<size_t>> match(sent.size());
  std::vector<bool> claimed(stored.size(), false);
  std::vector<std::string> stored_keys;
  for (const Json& line : stored) stored_keys.push_back(dish_key(line));
  // A line sent under its stored id is that line first; the rest take the first dish left alike.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < sent.size(); ++i) {
      if (match[i]) continue;
      const std::string key = dish_key(sent[i]);
      const std::string id = text_of(sent[i], "id");
      for (size_t j = 0; j < stored.size(); ++j) {
        if (claimed[j]) continue;
        // Under its own id a line is the same line while it sells the same product; its add-ons
        // and notes may have changed.
        if (pass == 0 && (text_of(stored[j], "id") != id ||
                          text_of(stored[j], "productId") != text_of(sent[i], "productId"))) {
          continue;
        }
        if (pass == 1 && stored_keys[j] != key) continue;
        match[i] = j;
        claimed[j] = true;
        break;
      }
    }
  }

  for (size_t j = 0; j < stored.size(); ++j) {
    if (claimed[j]) continue;
    const std::string id = text_of(stored[j], "id");
    if (!store.modifier_columns.empty()) {
      changes.statements.push_back(
          StatementEntry{"DELETE FROM order_item_modifiers WHERE order_item_id = ?1", {id}});
    }
    changes.statements.push_back(StatementEntry{
        "DELETE FROM order_items WHERE id = ?1 AND order_id = ?2", {id, store.order_id}});
  }
  // The lines as the order lists them afterwards: the stored ones where they stood, then the new.
  std::vector<std::optional<Json>> kept_lines(stored.size());
  std::vector<Json> added;
  // Lines kept under their id whose add-ons are written again.
  std::vector<Json> remade;
  auto add = [&](Json line, double quantity) {
    line["id"] = new_clock_uuid_text();
    // A new dish starts where the kitchen starts every dish, whatever the request said.
    line.erase("kitchenStatus");
    changes.to_kitchen.push_back(for_kitchen(line, quantity));
    added.push_back(std::move(line));
  };
  for (size_t i = 0; i < sent.size(); ++i) {
    const Json& line = sent[i];
    const double quantity = number_of(line, "quantity", 1);
    if (!match[i]) {
      add(line, quantity);
      continue;
    }
    const size_t j = *match[i];
    const Json& was = stored[j];
    if (stored_keys[j] != dish_key(line)) {
      // The same line made another way: its add-ons and notes are the sent ones, its kitchen status
      // stays, and the kitchen is told of the whole dish again.
      Json changed = changed_line(was, line, quantity, number_of(line, "lineTotal"));
      changed["notes"] = line.value("notes", Json());
      changed["modifiers"] = line.value("modifiers", Json::array());
      changes.statements.push_back(line_update(changed, store));
      if (!store.modifier_columns.empty()) {
        changes.statements.push_back(StatementEntry{
            "DELETE FROM order_item_modifiers WHERE order_item_id = ?1", {text_of(was, "id")}});
        remade.push_back(changed);
      }
      changes.to_kitchen.push_back(for_kitchen(changed, quantity));
      kept_lines[j] = std::move(changed);
      continue;
    }
    if (same_figures(line, was)) {
      kept_lines[j] = was;
      continue;
    }
    const double had = number_of(was, "quantity", 1);
    const double total = number_of(line, "lineTotal");
    const bool started = kitchen && number_of(was, "kitchenStatus", 1) >= kKitchenStarted;
    if (started && had > 0 && quantity > had + kQuantityStep) {
      // The dish the kitchen has started stays as it is; the added quantity is a new dish.
      const double kept_total = round_to_cents(total * had / quantity);
      Json kept = changed_line(was, line, had, kept_total);
      if (!same_figures(kept, was)) changes.statements.push_back(line_update(kept, store));
      kept_lines[j] = std::move(kept);
      Json more = line;
      more["quantity"] = quantity - had;
      more["lineTotal"] = round_to_cents(total - kept_total);
      add(std::move(more), quantity - had);
      continue;
    }
    Json changed = changed_line(was, line, quantity, total);
    changes.statements.push_back(line_update(changed, store));
    if (quantity > had + kQuantityStep) changes.to_kitchen.push_back(for_kitchen(changed, quantity - had));
    kept_lines[j] = std::move(changed);
  }
  for (std::optional<Json>& line : kept_lines) {
    if (line) changes.lines.push_back(std::move(*line));
  }
  changes.lines.insert(changes.lines.end(), added.begin(), added.end());
  std::vector<Json> with_add_ons = remade;
  with_add_ons.insert(with_add_ons.end(), added.begin(), added.end());
  const std::vector<StatementEntry> add_ons =
      line_modifier_inserts(store.tenant_id, with_add_ons, store.modifier_columns);
  for (const Json& line : added) {
    changes.statements.push_back(
        build_order_item_insert(store.tenant_id, store.order_id, line, store.item_columns));
  }
  changes.statements.insert(changes.statements.end(), add_ons.begin(), add_ons.end());
  return changes;
}

}  // namespace pos
