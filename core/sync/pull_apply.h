#pragma once
// Applying one pulled page: each change written into its collection's table unless the entity
// still carries a local change the cloud has not seen, unknown types listed for review, payment
// and fiscal records written last through the record engine, and the outbox book kept in step.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/local_db/sync_store_ops.h"
#include "core/sync/sync_wire.h"

namespace pos {

inline constexpr size_t kRecentConflictsKept = 50;

// The number of changes applied, or the store failure that ended the page. A change the store
// refuses for its data does not end the page: it is listed for review ("apply_failed").
Result<int64_t> apply_pulled_changes(const ApiState& state, const std::vector<SyncPulledChange>& changes);
// Writes, or for "delete" removes, one change's row of `collection`, and `base` with it in one
// transaction when given.
Status apply_one_pulled_change(const std::filesystem::path& scope_dir, std::string_view collection,
                               const SyncPulledChange& change,
                               const std::optional<EntityHashUpsert>& base = std::nullopt);
// The payload when it is an object with a text id; an object gets `entityId` as its id; anything
// else becomes {id}.
Json cloud_record_from_change(const SyncPulledChange& change);

}  // namespace pos
