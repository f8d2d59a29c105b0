#pragma once
// What an update of an open order does to its lines: each line the update sends unchanged keeps
// its row (its id, kitchen status and add-ons), a changed line is changed in place, and only new
// lines and removed ones are added and deleted. A dish the kitchen has started keeps its status:
// more of it is a new line of its own for the added quantity. What the kitchen has not yet been
// told of (new dishes and added quantities) is what the update's kitchen ticket prints.
#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

struct LineChanges {
  // The order's lines once changed: the stored ones where they stood, then the new ones in the
  // update's order.
  std::vector<Json> lines;
  // The rows to delete, change and add, in that order, with the add-ons of the added lines.
  std::vector<StatementEntry> statements;
  // The dishes the kitchen has not been told of, each with the quantity still to make.
  Json to_kitchen = Json::array();
};

struct LineStore {
  std::string tenant_id;
  std::string order_id;
  std::string now;
  std::string author;  // the signed-in user, empty when nobody is
  std::set<std::string> item_columns;      // order_items_column_names
  std::set<std::string> modifier_columns;  // order_item_modifiers_column_names
};

// `sent` are the update's lines (normalised, priced and taxed as they will be stored; their add-ons
// settled), `stored` the order's lines as loaded (with their add-ons). A sent line is the stored
// line of the same id and product (its add-ons, notes, batch and prescription may change, and the
// kitchen is then told of the whole dish), else the first one left with the same product, add-ons,
// notes, batch and prescription; lines of the same figures are unchanged.
LineChanges plan_line_changes(const std::vector<Json>& sent, const std::vector<Json>& stored,
                              const LineStore& store);

}  // namespace pos
