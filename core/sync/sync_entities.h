#pragma once
// How the records the till shares with the cloud are named: the wire's entity type, the store's
// collection and table, the scope a pulled change is applied in, and how the till reads the
// entity's current row. Also the entity key ("order:ord_1") and the push order of changes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

enum class EntityHandling {
  kSpec,             // a canonical collection of the store: journaled, loaded as its record
  kDirectJournaled,  // journaled, loaded straight from its table
  kDirect,           // pulled only, loaded straight from its table
  kPullOnly,         // pulled only, never loaded here
};

struct SyncedEntity {
  std::string_view entity_type;
  std::string_view collection;
  std::string_view scope;  // "auth", "catalog" or "syncReplica"
  std::string_view table;
  EntityHandling handling;
};

// All 88 entity types; every entity type and every collection occurs exactly once.
std::span<const SyncedEntity> synced_entities();

struct ScopedCollection {
  std::string_view scope;
  std::string_view collection;
};
// Exact, case-sensitive matches; none for anything the table does not hold.
std::optional<ScopedCollection> entity_type_collection(std::string_view entity_type);
std::optional<std::string_view> collection_entity_type(std::string_view collection);

// Cuts at the first ':'; a key without one is ("item", key).
std::pair<std::string, std::string> split_entity_key(std::string_view entity_key);

// The current local record of `entity_key` (none where the row is absent or the type unknown or
// pull-only); a failed read is an error, never taken for an absent record.
Result<std::optional<Json>> read_entity_row(const std::filesystem::path& scope_dir,
                                            std::string_view entity_key);

// The same, with a store failure taken for none.
std::optional<Json> load_entity_row(const std::filesystem::path& scope_dir,
                                    std::string_view entity_key);

// Push order: parents rank low, dependants high; a "delete" ranks negated so every delete goes
// first, dependants before their parents.
int64_t sync_rank(std::string_view entity_type, std::string_view operation);

}  // namespace pos
