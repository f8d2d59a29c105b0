/*
 * Turns outbox entries into the JSON change objects of a push. build_push_changes first reads the
 * pending orders in slices, joins their lines, payments and add-ons to them, and drops the orders
 * whose children could not be read. It then indexes the remaining rows by id, and
 * build_push_change makes one object per entry, taking orders from that index and other entities
 * straight from the store. The child loads share one set of unread ids, so a failure in one of
 * them holds back the whole order. A failed read leads to an omitted change, not to an error.
 */
#include "core/sync/push_assembly.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/sliced_lookup.h"
#include "core/sync/sync_entities.h"

namespace pos {
namespace {

// Upper bound on the order ids in one query: 1000 ids take slices of 400, 400 and 200. A larger
// slice also means more orders held back when one query fails.
constexpr size_t kOrderSlice = 400;

struct EntryIdentity {
  std::string entity_type;
  std::string entity_id;
  std::string operation;
};

// The stored change's own members where they are texts, else what the entity key says.
EntryIdentity identity_of(const SyncPendingChange& entry) {
  // The key's two halves stand in for members the stored change lacks, so an entry without a
  // usable change object still gets a type and an id, and counts as an upsert.
  auto [key_type, key_id] = split_entity_key(entry.entity_key);
  const auto type = json_field_str(entry.change, "entityType");
  const auto id = json_field_str(entry.change, "entityId");
  const auto operation = json_field_str(entry.change, "operation");
  return EntryIdentity{type ? std::string(*type) : std::move(key_type),
                       id ? std::string(*id) : std::move(key_id),
                       std::string(operation.value_or("upsert"))};
}

// Sets `modifiers` on every line of the orders, in the canonical form a pulled order is written
// from (an empty array for a line without add-ons), where the store keeps lines' add-ons. The ids
// of orders whose add-ons cannot be read go to `unread`.
void attach_line_modifiers(const std::filesystem::path& scope_dir, std::vector<Json>& orders,
                           const std::vector<std::string>& order_ids, std::set<std::string>& unread) {
  Result<std::vector<Json>> table = query_rows_json(
      scope_dir, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'order_item_modifiers'",
      std::vector<std::string>{});
  // Whether there are add-ons is unknown here, so all the orders count as unread; going on would
  // send lines that seem to have none.
  if (!table.ok()) {
    unread.insert(order_ids.begin(), order_ids.end());
    return;
  }
  // A store without the table is no failure: the lines then go out with no `modifiers` member at
  // all, not with an empty array.
  if (table->empty()) return;
  std::map<std::string, Json> by_line;
  // The join leads from add-ons to orders, because the slices and `unread` work in order ids.
  for (Json& row : query_rows_in_slices(
           scope_dir,
           "SELECT m.* FROM order_item_modifiers m JOIN order_items i ON i.id = m.order_item_id "
           "WHERE i.order_id IN (",
           ") ORDER BY m.rowid", order_ids, kOrderSlice, &unread)) {
    if (const auto line = json_field_str(row, "orderItemId")) {
      // The first add-on of a line finds a null value, which push_back turns into an array; later
      // ones are appended in rowid order.
      by_line[std::string(*line)].push_back(std::move(row));
    }
  }
  for (Json& order : orders) {
    auto items = order.find("items");
    // attach_order_children must have run before, since it sets `items`; an order it skipped for
    // want of a text id may have no array to walk.
    if (items == order.end() || !items->is_array()) continue;
    for (Json& line : *items) {
      const auto id = json_field_str(line, "id");
      auto found = id ? by_line.find(std::string(*id)) : by_line.end();
      line["modifiers"] = found == by_line.end() ? Json::array() : found->second;
    }
  }
}

}  // namespace

std::optional<std::string> pending_order_id(const SyncPendingChange& entry) {
  EntryIdentity identity = identity_of(entry);
  if (identity.entity_type != "order") return std::nullopt;
  return std::move(identity.entity_id);
}

std::map<std::string, std::vector<Json>> load_order_children(
    const std::filesystem::path& scope_dir, std::string_view table,
    const std::vector<std::string>& order_ids, std::set<std::string>* unread) {
  std::map<std::string, std::vector<Json>> children;
  std::vector<Json> rows =
      query_rows_in_slices(scope_dir, "SELECT * FROM " + std::string(table) + " WHERE order_id IN (",
                      ") ORDER BY order_id, rowid", order_ids, kOrderSlice, unread);
  for (Json& row : rows) {
    if (const auto order_id = json_field_str(row, "orderId")) {
      children[std::string(*order_id)].push_back(std::move(row));
    }
  }
  return children;
}

void attach_order_children(std::vector<Json>& orders,
                           const std::map<std::string, std::vector<Json>>& items,
                           const std::map<std::string, std::vector<Json>>& payments) {
  const auto children_of = [](const std::map<std::string, std::vector<Json>>& children,
                              const std::string& id) {
    const auto found = children.find(id);
    // An id without rows gives an empty array, which looks the same whether there are no rows or
    // the read failed. The caller has to tell the two apart through `unread`.
    return found == children.end() ? Json::array() : Json(found->second);
  };
  for (Json& order : orders) {
    const auto id = json_field_str(order, "id");
    if (!id) continue;
    const std::string order_id(*id);  // the members set below may move the id's storage
    order["items"] = children_of(items, order_id);
    order["payments"] = children_of(payments, order_id);
  }
}

OrdersById index_orders_by_id(const std::vector<Json>& orders) {
  OrdersById index;
  for (const Json& order : orders) {
    if (const auto id = json_field_str(order, "id")) index.insert_or_assign(std::string(*id), &order);
  }
  return index;
}

std::optional<Json> build_push_change(const SyncPendingChange& entry, const OrdersById& orders,
                                      const std::filesystem::path& scope_dir,
                                      const std::map<std::string, Json>& bases,
                                      const LanServices& lan) {
  EntryIdentity identity = identity_of(entry);
  Json payload;
  // Deletes are settled before any row is looked up, since the entity may be gone from the store.
  // Without a stored payload the id alone is sent.
  if (identity.operation == "delete") {
    payload = entry.change.is_object() && entry.change.contains("payload")
                  ? entry.change.at("payload")
                  : Json{{"id", identity.entity_id}};
  } else if (identity.entity_type == "order") {
    const auto order = orders.find(identity.entity_id);
    // The order is absent from the index when its row was not found or when its children could not
    // be read; either way the entry yields nothing now.
    if (order == orders.end()) return std::nullopt;
    payload = *order->second;
  } else {
    std::optional<Json> row = load_entity_row(scope_dir, entry.entity_key);
    if (!row) return std::nullopt;
    payload = std::move(*row);
  }

  Json change = {{"entityType", std::move(identity.entity_type)},
                 {"entityId", std::move(identity.entity_id)},
                 {"operation", std::move(identity.operation)},
                 {"payload", std::move(payload)}};
  // An entry without a change id goes out with neither `changeId` nor `branchSequence`, as the
  // sequence is looked up by that id.
  if (!entry.change_id.empty()) {
    change["changeId"] = entry.change_id;
    if (const std::optional<int64_t> sequence = lan.assigned_branch_sequence(entry.change_id)) {
      change["branchSequence"] = *sequence;
    }
  }
  if (const auto base = bases.find(entry.entity_key); base != bases.end()) {
    change["base"] = base->second;
  }
  return change;
}

std::vector<Json> build_push_changes(const std::filesystem::path& scope_dir,
                                     std::span<const SyncPendingChange> entries,
                                     const std::map<std::string, Json>& bases,
                                     const LanServices& lan) {
  std::vector<std::string> order_ids;
  for (const SyncPendingChange& entry : entries) {
    // Deleted orders are looked up as well; build_push_change ignores the row it finds for them.
    if (auto id = pending_order_id(entry)) order_ids.push_back(std::move(*id));
  }
  std::vector<Json> orders;
  if (!order_ids.empty()) {
    orders = query_rows_in_slices(scope_dir, "SELECT * FROM orders WHERE id IN (", ")", order_ids,
                             kOrderSlice);
  }
  std::vector<std::string> found_ids;
  // Children are loaded only for orders whose own row was read.
  for (const Json& order : orders) {
    if (const auto id = json_field_str(order, "id")) found_ids.emplace_back(*id);
  }
  if (!found_ids.empty()) {
    // An order whose lines, tenders or add-ons cannot be read stays queued rather than telling the
    // cloud it has none of them.
    std::set<std::string> unread;
    attach_order_children(orders, load_order_children(scope_dir, "order_items", found_ids, &unread),
                          load_order_children(scope_dir, "payments", found_ids, &unread));
    attach_line_modifiers(scope_dir, orders, found_ids, unread);
    std::erase_if(orders, [&](const Json& order) {
      const auto id = json_field_str(order, "id");
      return id && unread.contains(std::string(*id));
    });
  }
  // The index holds pointers into `orders`, so it is built only after the erase above, which moves
  // elements, and `orders` must not change from here on.
  const OrdersById orders_by_id = index_orders_by_id(orders);

  std::vector<Json> changes;
  changes.reserve(entries.size());
  for (const SyncPendingChange& entry : entries) {
    if (auto change = build_push_change(entry, orders_by_id, scope_dir, bases, lan)) {
      changes.push_back(std::move(*change));
    }
  }
  return changes;
}

}  // namespace pos
