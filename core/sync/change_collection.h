#pragma once
// Change collection: the pass at the start of every push batch that turns the store's journal of
// changed rows into fingerprinted, de-duplicated outbox entries and hands the push the changes
// due now. The pass takes no lock of its own: its one caller, the push batch, runs it under the
// sync lock, which also keeps the pull's outbox writes out of it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/sync/lan_services.h"
#include "core/sync/sync_outbox.h"

namespace pos {

// At most this many due changes are handed to one push batch.
inline constexpr size_t kMaxCollectedChanges = 200;

// One pass: queues the journaled changes (reading at most 5,000 journal rows) and returns the push
// change objects of at most 200 due entries in push order. With an empty journal it reads the due
// entries straight from the outbox table and writes nothing. The error is the first store failure
// that ended the pass; the journal rows of a pass whose outbox write failed stay journaled.
Result<std::vector<Json>> collect_dirty_changes(const std::filesystem::path& scope_dir,
                                                const LanServices& lan);

// "collection:entity id" keyed by the collection's entity type ("product:p1"); none when the row's
// collection or entity id is not text or the collection is not synced.
std::optional<std::string> dirty_row_entity_key(const Json& journal_row);

// A full sync_outbox row as read by query_rows_json (camelCase members); none when its payload is
// not the text of a JSON object.
std::optional<SyncPendingChange> outbox_row_to_pending_change(const Json& row);

// A journal row a pass has taken, deleted at the end of the pass only while its revision is still
// the one the pass read: a write landing during the pass raises the revision and keeps the row.
struct ConsumedJournalRow {
  std::string collection;
  std::string entity_id;
  int64_t revision = 1;
};
// Deletes each row guarded by its revision, in order; the first failure ends it (rows deleted
// before stay deleted).
Status delete_consumed_journal_rows(const std::filesystem::path& scope_dir,
                                    const std::vector<ConsumedJournalRow>& rows);

// The journal's rows and the outbox's 'pending' rows; 0 when the store cannot say.
int64_t count_dirty_entities(const std::filesystem::path& scope_dir);
int64_t count_pending_outbox(const std::filesystem::path& scope_dir);

}  // namespace pos
