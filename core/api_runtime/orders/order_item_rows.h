#pragma once
// A sale's lines from the loose shapes the front end and older clients send to the one stored line
// shape, and from that shape to `order_items` rows. The industries' schemas differ in the optional
// columns of `order_items`, so the row builder writes only the columns the table has.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// One normalised line per body line, same order: `id`, `productId`, `productName`, `quantity`,
// `unitPrice`, `lineTotal`, `taxRate` and `modifierTotal` always present (numbers as floats, null
// when not finite), plus unchanged copies of `notes`, `course`, `seat`, `kitchenStation`,
// `kitchenStatus`, `batchId`, `prescriptionId` and `modifiers` where the body line has them. A body
// line that is not an object still gives a line: a new id, "Item", quantity 1 and zeros.
std::vector<Json> normalize_order_lines(const std::vector<Json>& lines);

// A table's column names as the till keeps them: shared, never copied for a question, and
// unchanged while held even when the store's layout changes meanwhile.
class ColumnNames {
 public:
  explicit ColumnNames(std::shared_ptr<const std::set<std::string>> names) : names_(std::move(names)) {}
  bool contains(const std::string& name) const { return names_->count(name) > 0; }
  bool empty() const { return names_->empty(); }
  std::set<std::string>::const_iterator begin() const { return names_->begin(); }
  std::set<std::string>::const_iterator end() const { return names_->end(); }
  operator const std::set<std::string>&() const { return *names_; }  // NOLINT: read as the set

 private:
  std::shared_ptr<const std::set<std::string>> names_;
};

// The column names of `orders` / `order_items` in this store; empty when the probe fails.
ColumnNames orders_column_names(const ApiState& state);
ColumnNames order_items_column_names(const ApiState& state);
// Empty in the industries whose schema keeps no add-ons of a sold line.
ColumnNames order_item_modifiers_column_names(const ApiState& state);
// The text `name` of each `PRAGMA table_info` row.
std::set<std::string> collect_column_names(const std::vector<Json>& rows);

// The statement (not run) that stores one line of order `order_id` under `tenant_id` (the caller's
// read of the current tenant): the 13 base columns, then each optional column that `columns` (from
// order_items_column_names) holds. A plain INSERT: a line id that already has a row fails the
// caller's transaction rather than taking over another order's line.
StatementEntry build_order_item_insert(const std::string& tenant_id, const std::string& order_id,
                                       const Json& line, const std::set<std::string>& columns);

}  // namespace pos
