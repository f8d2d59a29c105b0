#pragma once
// The sync engine's book of outgoing changes, kept as the store document "sync.outbox": the next
// sequence, what the cloud last acknowledged per entity, the changes waiting to be pushed and the
// ones settled since the store last rebuilt the document. Also the till's own branch sequences,
// kept in the pull cursor. None of these take a lock: the push worker calls them under its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/local_db/sql_helpers.h"
#include "core/sync/sync_wire.h"

namespace pos {

// The members of a change's record that name it, first found first, for the Sync screen.
inline constexpr const char* kSyncRecordNameKeys[] = {
    "name", "fullName", "displayName", "productName", "serviceName", "title", "receiptNumber",
    "username", "email"};

struct SyncPendingChange {
  int64_t sequence = 0;
  std::string entity_key;
  std::string fingerprint;
  Json change;  // the object pushed; null is a value
  std::string change_id;
  int64_t attempts = 0;
  std::optional<std::string> last_error;
  int64_t next_attempt_at = 0;  // Unix ms
};

struct SyncResolvedChange {
  std::string change_id;
  std::string state;  // "acked" or "superseded"
  std::optional<std::string> last_error;
};

struct SyncOutboxState {
  int64_t next_sequence = 0;
  std::map<std::string, std::string> entity_hashes;
  std::map<std::string, Json> entity_bases;
  std::vector<SyncPendingChange> pending;
  std::vector<SyncResolvedChange> resolved;
};

Result<SyncPendingChange> read_sync_pending_change(const Json& value);
Result<SyncResolvedChange> read_sync_resolved_change(const Json& value);
Result<SyncOutboxState> read_sync_outbox_state(const Json& value);
OrderedJson sync_pending_change_json(const SyncPendingChange& change);
OrderedJson sync_resolved_change_json(const SyncResolvedChange& change);
OrderedJson sync_outbox_state_json(const SyncOutboxState& state);

// Never fails: an unreadable, absent or malformed document gives the empty state (next sequence 0).
SyncOutboxState load_sync_outbox_state(const std::filesystem::path& scope_dir);
Status save_sync_outbox_state(const std::filesystem::path& scope_dir, const SyncOutboxState& state);

// The part of the book that names `entity_keys`, read from the store's tables each time: their
// pending entries (by sequence), their acknowledged fingerprints and bases, and the next sequence.
// Unlike load_sync_outbox_state, a failure to read is an error: a slice taken for empty would
// queue a second change beside a pending one.
Result<SyncOutboxState> load_sync_outbox_slice(const std::filesystem::path& scope_dir,
                                               const std::vector<std::string>& entity_keys);
// Writes a slice back: its next sequence, its pending entries (added or replaced), the changes it
// settled, and its fingerprints and bases (a fingerprint without a base clears the stored base).
// Entries of entities the slice does not hold stay as they are. `statements` run after it in the
// same transaction; a null slice writes only them.
Status save_sync_outbox_slice(const std::filesystem::path& scope_dir, const SyncOutboxState* slice,
                              const std::vector<StatementEntry>& statements = {});

// What the status views list of the book, read without the changes' records: every pending
// entry by sequence, its change holding only its entity type, id and operation; and the
// fingerprints of the first `hash_keys` entity keys (in byte order) among the pending entities and
// the 25 last acknowledged, which are all the done events look at.
Result<SyncOutboxState> load_sync_outbox_summary(const std::filesystem::path& scope_dir,
                                                 size_t hash_keys);

// The change ids of pending entries by sequence, only those `wanted` takes, at most `limit`.
Result<std::vector<std::string>> pending_change_ids(
    const std::filesystem::path& scope_dir, size_t limit,
    const std::function<bool(const std::string&)>& wanted);
// Whether a change waits for the cloud.
Result<bool> has_pending_changes(const std::filesystem::path& scope_dir);

// Folds the entity-keyed acknowledgements of a push answer into the book: the accepted entities'
// pending entries are settled "acked" and their fingerprints and sent payloads become the bases.
Status apply_push_results(const std::filesystem::path& scope_dir,
                          std::span<const SyncPushAccepted> accepted,
                          std::span<const Json> sent_changes);

// Adds branch sequences the cloud gave this till's own changes to the pull cursor, keeping the
// 2,000 largest.
Status record_own_sequences(const std::filesystem::path& scope_dir,
                            std::span<const int64_t> sequences);

}  // namespace pos
