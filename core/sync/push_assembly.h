#pragma once
// The objects a push sends for its due outbox entries: each entity's present local row (an order
// with its lines, their add-ons, and its payments), the entry's change id, the branch sequence
// the LAN cluster may have given it and the payload the cloud last acknowledged (its base). A pure
// read.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/sync/lan_services.h"
#include "core/sync/sync_outbox.h"

namespace pos {

// Push change objects in entry order. An entry whose entity row is missing (or could not be read)
// is left out and stays queued. Never fails.
std::vector<Json> build_push_changes(const std::filesystem::path& scope_dir,
                                     std::span<const SyncPendingChange> entries,
                                     const std::map<std::string, Json>& bases,
                                     const LanServices& lan);

using OrdersById = std::map<std::string, const Json*, std::less<>>;

// The push change object of one entry, or none when its entity row is missing.
std::optional<Json> build_push_change(const SyncPendingChange& entry, const OrdersById& orders,
                                      const std::filesystem::path& scope_dir,
                                      const std::map<std::string, Json>& bases,
                                      const LanServices& lan);

// The entry's entity id when its entity type is "order".
std::optional<std::string> pending_order_id(const SyncPendingChange& entry);

// Order id -> that order's rows of `table` ("order_items" or "payments", never outside input), in
// rowid order. A failing slice of ids contributes nothing; its ids go to `unread` where given.
std::map<std::string, std::vector<Json>> load_order_children(
    const std::filesystem::path& scope_dir, std::string_view table,
    const std::vector<std::string>& order_ids, std::set<std::string>* unread = nullptr);

// Sets `items` and `payments` (empty arrays when none) on every order row with a text id.
void attach_order_children(std::vector<Json>& orders,
                           const std::map<std::string, std::vector<Json>>& items,
                           const std::map<std::string, std::vector<Json>>& payments);

// Rows by their text `id`; a later row replaces an earlier one. Points into `orders`.
OrdersById index_orders_by_id(const std::vector<Json>& orders);

}  // namespace pos
