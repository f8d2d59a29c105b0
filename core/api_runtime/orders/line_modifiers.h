#pragma once
// A sold line's add-ons (its modifiers) as the till knows them: named and priced from the till's
// own `modifiers` rows, kept in `order_item_modifiers` beside the line, and read back onto the line
// for every reader of an order (kitchen, receipt, bill, order view).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/sale_catalog.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

// Rewrites each line's `modifiers` to the till's own `{modifierId, name, priceDelta}`: a modifier
// the till holds takes its stored name and price; one it does not hold keeps the name the line
// gave it (trimmed), with no id and no price of its own, since the line's total is what was
// charged. Entries without an id or a name are dropped; a line without modifiers is left as it is.
// The modifiers held are those `catalog` (read for these lines) found.
void settle_line_modifiers(const SaleCatalog& catalog, std::vector<Json>& lines);

// The statements (not run) that keep each settled line's modifiers under the line's `id`; none
// where the store has no `order_item_modifiers` table (`columns`, from
// order_item_modifiers_column_names, is empty).
std::vector<StatementEntry> line_modifier_inserts(const std::string& tenant_id,
                                                  const std::vector<Json>& lines,
                                                  const std::set<std::string>& columns);

// Sets `modifiers` on each line of the array `lines` that has kept add-ons, in the order they were
// sold; lines without any, and stores without the table, are left as they are.
void attach_line_modifiers(const ApiState& state, Json& lines);

// attach_line_modifiers on the `items` of each order, read together.
void attach_orders_line_modifiers(const ApiState& state, std::vector<Json>& orders);

// The kept add-ons of the lines `line_ids`, by line id, each list in sale order.
std::map<std::string, Json> kept_line_modifiers(const ApiState& state,
                                                const std::vector<std::string>& line_ids);

}  // namespace pos
