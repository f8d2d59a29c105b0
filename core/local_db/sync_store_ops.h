#pragma once
// The store operations of the sync engine that work on the tables directly: recording what a
// push achieved, applying one pulled change, and asking whether an entity has an unpushed change.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/local_db/sql_helpers.h"

namespace pos {

struct OutboxStateUpdate {
  std::string change_id;
  std::string state;  // "acked", "rejected", "dead", ...
  std::optional<std::string> last_error;
};

struct OutboxRetryUpdate {
  std::string change_id;
  std::optional<std::string> last_error;
  int64_t attempts = 0;
  int64_t next_attempt_at = 0;  // Unix ms before which the change is not sent again
};

struct EntityHashUpsert {
  std::string entity_key;
  std::string fingerprint;
  std::optional<std::string> payload;
};

// All three lists in one transaction; nothing (the store not even opened) when all are empty.
// After a success the cached "sync.outbox" document is dropped.
Status record_sync_push_results(const std::filesystem::path& scope_dir,
                                const std::vector<OutboxStateUpdate>& states,
                                const std::vector<OutboxRetryUpdate>& retries,
                                const std::vector<EntityHashUpsert>& hashes);

// The error code of a pulled change whose row could not be written: the change is not applied,
// its journal row is kept, and the caller may go on with the rest of its page.
inline constexpr std::string_view kPulledRowSkippedCode = "pulled_row_skipped";

// Writes (object) or deletes (none) one pulled entity with foreign keys off, and removes the
// entity's journal row and stores `base` (its acknowledged base) in the same transaction, so a
// till stopped at any point never keeps the row without its base. A row that cannot be written is
// rolled back, logged (WARN, "sync") and answered with an error coded kPulledRowSkippedCode; its
// journal row is kept so the entity still reads as dirty and the change is not lost silently. A
// row the store could not take because it was busy or full is no refusal of the row: that error
// comes back as it is, so the pull stops and applies the change on its next pass.
Status apply_pulled_changes_tx(const std::filesystem::path& scope_dir,
                               std::string_view collection_key, std::string_view entity_id,
                               const std::optional<Json>& entity,
                               const std::optional<EntityHashUpsert>& base = std::nullopt);

// The same for a collection outside the canonical ones, written as the one row of `table` (no
// child rows).
Status apply_pulled_table_change_tx(const std::filesystem::path& scope_dir,
                                    std::string_view collection_key, std::string_view table,
                                    std::string_view entity_id, const std::optional<Json>& entity,
                                    const std::optional<EntityHashUpsert>& base = std::nullopt);

// Stores one entity's acknowledged base on the held connection `db`, inside the caller's
// transaction: for writers of pulled rows outside this file. Drop the cached "sync.outbox"
// document after the commit.
Status write_entity_base(sqlite3* db, const EntityHashUpsert& base);

// The part of the outbox book that names `entity_keys` (read_sync_outbox_slice), read in one use
// of the store. The whole book of a till that has long not reached the cloud holds every change
// since, so its writers read and write only the entities they touch.
Result<Json> query_sync_outbox_slice(const std::filesystem::path& scope_dir,
                                     const std::vector<std::string>& entity_keys);

// Merges a slice of the book into the tables (persist_sync_outbox_document: what the slice does
// not name stays as it is; none merges nothing) and runs `statements` after it, all in one
// transaction. The book is never kept in the document cache, so there is nothing to drop.
Status merge_sync_outbox_slice(const std::filesystem::path& scope_dir,
                               const std::optional<Json>& slice,
                               const std::vector<StatementEntry>& statements = {});

// True when the journal holds an unpushed local change of the entity.
Result<bool> is_entity_dirty(const std::filesystem::path& scope_dir,
                             std::string_view collection_key, std::string_view entity_id);

}  // namespace pos
