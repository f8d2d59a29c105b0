#pragma once
// The sync engine's bookkeeping documents: the outbox working set ("sync.outbox"), the last sync
// status ("sync.lastStatus") and the last cloud health ("sync.lastHealth").
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// All pending changes plus the hashes of pending entities and of the 25 newest hashes; never none.
Result<std::optional<Json>> read_sync_outbox_document(sqlite3* db);
// The part of the book that names `entity_keys`, in the document's shape: the next sequence, their
// pending changes (by sequence) and their acknowledged fingerprints and bases.
Result<Json> read_sync_outbox_slice(sqlite3* db, const std::vector<std::string>& entity_keys);
// Merges into the tables (hashes and outbox rows are never removed here) and then purges acked
// and superseded rows untouched for 7 days.
Status persist_sync_outbox_document(sqlite3* db, const Json& document);

// Never none: the status row (if any) with the newest 50 events and conflicts.
Result<std::optional<Json>> read_sync_last_status_document(sqlite3* db);
// Replaces the status row, the events and the conflicts.
Status persist_sync_last_status_document(sqlite3* db, const Json& document);

Result<std::optional<Json>> read_sync_last_health_document(sqlite3* db);
Status persist_sync_last_health_document(sqlite3* db, const Json& document);

}  // namespace pos
