/*
 * Derives push ranks by handing an entity type and an operation to sync_rank. A pending entry
 * takes its type from the change and falls back to its entity key, a due row uses the key alone,
 * and a change object must state the type itself. A missing operation counts as "upsert" in all
 * three.
 */
#include "core/sync/sync_ordering.h"

#include <algorithm>
#include <string_view>

#include "core/sync/strict_record.h"
#include "core/sync/sync_entities.h"

namespace pos {
namespace {

// The member's text, or `fallback` when it is missing or not a string.
std::string text_member(const Json& object, std::string_view key, std::string_view fallback) {
  if (object.is_object()) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return std::string(fallback);
}

bool has_text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  return found != object.end() && found->is_string();
}

}  // namespace

int64_t pending_change_rank(const SyncPendingChange& change) {
  // An empty entityType still counts as stated; only a missing or non-text one falls back to the
  // key.
  const std::string entity_type = has_text_member(change.change, "entityType")
                                      ? text_member(change.change, "entityType", "")
                                      : split_entity_key(change.entity_key).first;
  return sync_rank(entity_type, text_member(change.change, "operation", "upsert"));
}

int64_t push_change_rank(const Json& change) {
  return sync_rank(text_member(change, "entityType", ""),
                   text_member(change, "operation", "upsert"));
}

std::optional<DueRowKey> due_row_key(const Json& row) {
  // Non-objects leave here too, so row.find and row.at below cannot throw.
  if (!has_text_member(row, "changeId")) return std::nullopt;
  DueRowKey key;
  key.rank = sync_rank(split_entity_key(text_member(row, "entityKey", "")).first,
                       text_member(row, "operation", "upsert"));
  if (const auto sequence = row.find("sequence"); sequence != row.end()) {
    // A sequence that is no strict integer sorts as 0, like a missing one.
    key.sequence = strict_integer(*sequence).value_or(0);
  }
  key.change_id = row.at("changeId").get<std::string>();
  return key;
}

void order_push_changes(std::vector<Json>& changes) {
  // A delete's rank is negative, so deletes go first: 3, -2, -5 becomes -5, -2, 3.
  std::stable_sort(changes.begin(), changes.end(), [](const Json& a, const Json& b) {
    return push_change_rank(a) < push_change_rank(b);
  });
}

}  // namespace pos
