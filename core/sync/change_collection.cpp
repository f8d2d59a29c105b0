#include "core/sync/change_collection.h"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"
#include "core/sync/change_identity.h"
#include "core/sync/push_assembly.h"
#include "core/sync/sliced_lookup.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_ordering.h"

namespace pos {
namespace {

constexpr size_t kBaseSlice = 200;
constexpr size_t kJournalFoldRows = 50;

// A pass takes the journal's oldest 5,000 rows, read and folded a page at a time: each read and
// each fold is short, so a long journal never holds the store for long. A page starts after the
// last row of the one before; rows left journaled (of no synced entity) are not read twice.
constexpr size_t kJournalPassRows = 5000;
const std::string kFirstJournalPage =
    "SELECT collection, entity_id, operation, revision, changed_at FROM sync_dirty_entities "
    "ORDER BY changed_at, collection, entity_id LIMIT ?1";
const std::string kNextJournalPage =
    "SELECT collection, entity_id, operation, revision, changed_at FROM sync_dirty_entities "
    "WHERE (changed_at, collection, entity_id) > (CAST(?1 AS INTEGER), ?2, ?3) "
    "ORDER BY changed_at, collection, entity_id LIMIT ?4";

// The first changes due, read off the outbox's due index in push order: a pass reads as many rows
// as it sends, however many changes wait.
const std::string kDueOutboxQuery =
    "SELECT change_id AS changeId, sequence, push_rank AS rank FROM sync_outbox "
    "WHERE state = 'pending' AND push_rank IS NOT NULL AND next_attempt_at <= ?1 "
    "ORDER BY push_rank, sequence, change_id LIMIT ?2";
// Entries whose push order no writer kept (queued before it was kept, or moved in by a migration)
// are ranked here, by their entity key's type and their payload's operation. A payload that is not
// JSON must not fail the whole query (json_extract raises on it): the entry ranks as an upsert,
// and is left out later, when its payload does not read as an object.
const std::string kUnrankedDueQuery =
    "SELECT change_id AS changeId, sequence, entity_key AS entityKey, "
    "COALESCE(CASE WHEN json_valid(payload) THEN json_extract(payload, '$.operation') END, "
    "'upsert') AS operation FROM sync_outbox "
    "WHERE state = 'pending' AND push_rank IS NULL AND next_attempt_at <= ?1";

// The journal's revision when it is an integer of the signed 64-bit range, else 1.
int64_t journal_revision(const Json& row) {
  const auto found = row.find("revision");
  if (found == row.end() || !found->is_number_integer()) return 1;
  if (found->is_number_unsigned() &&
      found->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return 1;
  }
  return found->get<int64_t>();
}

Json change_object(std::string entity_type, std::string entity_id, std::string operation,
                   Json payload) {
  return Json{{"entityType", std::move(entity_type)},
              {"entityId", std::move(entity_id)},
              {"operation", std::move(operation)},
              {"payload", std::move(payload)}};
}

// The pending entries with the entries of each entity key at hand; entries taken out are only
// marked until compact().
class PendingBook {
 public:
  explicit PendingBook(std::vector<SyncPendingChange>& pending) : pending_(pending) {
    removed_.assign(pending_.size(), false);
    for (size_t i = 0; i < pending_.size(); ++i) by_key_[pending_[i].entity_key].push_back(i);
  }

  bool holds(const std::string& entity_key, const std::string& fingerprint) const {
    const auto found = by_key_.find(entity_key);
    if (found == by_key_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](size_t i) { return pending_[i].fingerprint == fingerprint; });
  }

  // Takes out every entry of the entity, recording those with a change id as superseded, and
  // queues `entry` in their place.
  void replace(SyncPendingChange entry, std::vector<SyncResolvedChange>& resolved) {
    std::vector<size_t>& indexes = by_key_[entry.entity_key];
    for (size_t i : indexes) {
      if (!pending_[i].change_id.empty()) {
        resolved.push_back(SyncResolvedChange{pending_[i].change_id, "superseded", std::nullopt});
      }
      removed_[i] = true;
    }
    indexes.assign(1, pending_.size());
    pending_.push_back(std::move(entry));
    removed_.push_back(false);
  }

  void compact() {
    std::vector<SyncPendingChange> kept;
    kept.reserve(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (!removed_[i]) kept.push_back(std::move(pending_[i]));
    }
    pending_ = std::move(kept);
    by_key_.clear();
    removed_.clear();
  }

 private:
  std::vector<SyncPendingChange>& pending_;
  std::vector<bool> removed_;
  std::map<std::string, std::vector<size_t>> by_key_;
};

// The change ids of the first due entries, by rank, then sequence, then change id bytes.
Result<std::vector<std::string>> first_due_change_ids(const std::filesystem::path& scope_dir) {
  const std::string now = std::to_string(now_unix_ms());
  auto ranked = query_rows_json(scope_dir, kDueOutboxQuery,
                                {now, std::to_string(kMaxCollectedChanges)});
  if (!ranked.ok()) return std::move(ranked).error();
  auto unranked = query_rows_json(scope_dir, kUnrankedDueQuery, {now});
  if (!unranked.ok()) return std::move(unranked).error();
  std::vector<DueRowKey> due;
  for (const Json& row : *ranked) {
    const auto change_id = json_field_str(row, "changeId");
    if (!change_id) continue;
    due.push_back(DueRowKey{json_field_i64(row, "rank").value_or(0),
                            json_field_i64(row, "sequence").value_or(0), std::string(*change_id)});
  }
  for (const Json& row : *unranked) {
    if (std::optional<DueRowKey> key = due_row_key(row)) due.push_back(std::move(*key));
  }
  std::sort(due.begin(), due.end());
  if (due.size() > kMaxCollectedChanges) due.resize(kMaxCollectedChanges);
  std::vector<std::string> change_ids;
  change_ids.reserve(due.size());
  for (DueRowKey& key : due) change_ids.push_back(std::move(key.change_id));
  return change_ids;
}

// The first due entries of the book, by rank and then sequence, read from its table; nothing is
// written.
Result<std::vector<Json>> collect_due_outbox(const std::filesystem::path& scope_dir,
                                             const LanServices& lan) {
  Result<std::vector<std::string>> due = first_due_change_ids(scope_dir);
  if (!due.ok()) return std::move(due).error();
  if (due->empty()) return std::vector<Json>{};
  const std::vector<std::string>& change_ids = *due;

  auto full_rows = query_rows_json(
      scope_dir,
      "SELECT change_id AS changeId, sequence, entity_key AS entityKey, fingerprint, payload, "
      "attempts, last_error AS lastError, next_attempt_at AS nextAttemptAt FROM sync_outbox "
      "WHERE change_id IN (" + sql_placeholder_list(change_ids.size()) + ")",
      change_ids);
  if (!full_rows.ok()) return std::move(full_rows).error();
  // The entries follow the ranked ids rather than the store's return order, so one rank goes out
  // in sequence order.
  std::map<std::string, SyncPendingChange> by_id;
  for (const Json& row : *full_rows) {
    if (auto entry = outbox_row_to_pending_change(row)) by_id.emplace(entry->change_id, *entry);
  }
  std::vector<SyncPendingChange> entries;
  std::vector<std::string> keys;
  for (const std::string& change_id : change_ids) {
    auto found = by_id.find(change_id);
    if (found == by_id.end()) continue;
    keys.push_back(found->second.entity_key);
    entries.push_back(std::move(found->second));
  }

  std::map<std::string, Json> bases;
  for (const Json& row : query_rows_in_slices(
           scope_dir,
           "SELECT entity_key AS entityKey, payload FROM sync_entity_hashes WHERE entity_key IN (",
           ")", keys, kBaseSlice)) {
    const auto key = json_field_str(row, "entityKey");
    const auto payload = json_field_str(row, "payload");
    if (!key || !payload) continue;
    Json base = Json::parse(*payload, nullptr, false);
    if (base.is_object()) bases[std::string(*key)] = std::move(base);
  }
  std::vector<Json> changes = build_push_changes(scope_dir, entries, bases, lan);
  order_push_changes(changes);
  return changes;
}

// The statement that deletes a consumed journal row, unless the row was written again since.
StatementEntry consumed_row_delete(const ConsumedJournalRow& row) {
  return {"DELETE FROM sync_dirty_entities WHERE collection=?1 AND entity_id=?2 AND revision=?3",
          {row.collection, row.entity_id, std::to_string(row.revision)}};
}

// Folds journal rows into the book and deletes them in one transaction. Only the entities they
// name are read and written, so a fold costs the same however many changes wait for the cloud.
Status fold_journal_rows(const std::filesystem::path& scope_dir, std::span<const Json> journal) {
  std::vector<std::string> keys;
  for (const Json& row : journal) {
    if (auto key = dirty_row_entity_key(row)) keys.push_back(std::move(*key));
  }
  Result<SyncOutboxState> loaded = load_sync_outbox_slice(scope_dir, keys);
  if (!loaded.ok()) return std::move(loaded).error();
  SyncOutboxState& state = *loaded;
  bool changed = false;
  if (state.next_sequence < 1) {
    state.next_sequence = 1;
    changed = true;
  }

  std::vector<StatementEntry> consumed;
  PendingBook book(state.pending);
  for (const Json& row : journal) {
    std::optional<std::string> entity_key = dirty_row_entity_key(row);
    if (!entity_key) continue;  // stays journaled
    auto [entity_type, entity_id] = split_entity_key(*entity_key);
    std::string operation(json_field_str(row, "operation").value_or("upsert"));
    Json payload = Json{{"id", entity_id}};
    if (operation != "delete") {
      // A record the store could not read ends the pass with its journal kept: taken for absent,
      // it would be pushed as a delete.
      Result<std::optional<Json>> current = read_entity_row(scope_dir, *entity_key);
      if (!current.ok()) return std::move(current).error();
      if (*current) {
        payload = std::move(**current);
      } else {
        operation = "delete";
      }
    }
    Json change = change_object(std::move(entity_type), entity_id, std::move(operation),
                                std::move(payload));
    std::string fingerprint = change_fingerprint(change);
    consumed.push_back(consumed_row_delete(ConsumedJournalRow{
        std::string(*json_field_str(row, "collection")), entity_id, journal_revision(row)}));

    const auto acknowledged = state.entity_hashes.find(*entity_key);
    if ((acknowledged != state.entity_hashes.end() && acknowledged->second == fingerprint) ||
        book.holds(*entity_key, fingerprint)) {
      continue;
    }
    SyncPendingChange entry;
    entry.sequence = state.next_sequence++;
    entry.entity_key = std::move(*entity_key);
    entry.fingerprint = std::move(fingerprint);
    entry.change = std::move(change);
    entry.change_id = new_change_id();
    book.replace(std::move(entry), state.resolved);
    changed = true;
  }
  book.compact();
  if (consumed.empty()) return {};
  // The slice's fingerprints and bases are as stored: only its entries and sequence are new.
  state.entity_hashes.clear();
  state.entity_bases.clear();
  return save_sync_outbox_slice(scope_dir, changed ? &state : nullptr, consumed);
}

// Folds the journal's oldest rows into the book, a page at a time. On a background thread of a
// till that serves without a break the pages are paced, so the sales the journal comes from do
// not keep meeting its folds.
Status fold_journal(const std::filesystem::path& scope_dir) {
  size_t read = 0;
  std::optional<Json> last;
  BackgroundPacer pacer;
  while (read < kJournalPassRows) {
    pacer.between_batches();
    const size_t wanted = std::min(kJournalFoldRows, kJournalPassRows - read);
    Result<std::vector<Json>> page =
        last ? query_rows_json(scope_dir, kNextJournalPage,
                               {std::to_string(json_field_i64(*last, "changedAt").value_or(0)),
                                std::string(json_field_str(*last, "collection").value_or("")),
                                std::string(json_field_str(*last, "entityId").value_or("")),
                                std::to_string(wanted)})
             : query_rows_json(scope_dir, kFirstJournalPage, {std::to_string(wanted)});
    if (!page.ok()) return std::move(page).error();
    if (page->empty()) break;
    if (Status folded = fold_journal_rows(scope_dir, *page); !folded.ok()) return folded;
    read += page->size();
    last = std::move(page->back());
    if (page->size() < wanted) break;
  }
  return {};
}

int64_t count_of(const std::filesystem::path& scope_dir, const std::string& sql) {
  auto rows = query_rows_json(scope_dir, sql, {});
  if (!rows.ok() || rows->empty()) return 0;
  const Json& count = rows->front()["count"];
  return count.is_number_integer() ? count.get<int64_t>() : 0;
}

}  // namespace

std::optional<std::string> dirty_row_entity_key(const Json& journal_row) {
  const auto collection = json_field_str(journal_row, "collection");
  const auto entity_id = json_field_str(journal_row, "entityId");
  if (!collection || !entity_id) return std::nullopt;
  const auto entity_type = collection_entity_type(*collection);
  if (!entity_type) return std::nullopt;
  std::string key(*entity_type);
  key += ':';
  key += *entity_id;
  return key;
}

std::optional<SyncPendingChange> outbox_row_to_pending_change(const Json& row) {
  const auto payload = json_field_str(row, "payload");
  if (!payload) return std::nullopt;
  Json change = Json::parse(*payload, nullptr, false);
  if (!change.is_object()) return std::nullopt;
  SyncPendingChange entry;
  entry.change = std::move(change);
  entry.entity_key = json_field_str(row, "entityKey").value_or("");
  entry.fingerprint = json_field_str(row, "fingerprint").value_or("");
  entry.change_id = json_field_str(row, "changeId").value_or("");
  if (const auto last_error = json_field_str(row, "lastError")) entry.last_error = *last_error;
  entry.sequence = json_field_i64(row, "sequence").value_or(0);
  entry.attempts = json_field_i64(row, "attempts").value_or(0);
  entry.next_attempt_at = json_field_i64(row, "nextAttemptAt").value_or(0);
  return entry;
}

Status delete_consumed_journal_rows(const std::filesystem::path& scope_dir,
                                    const std::vector<ConsumedJournalRow>& rows) {
  for (const ConsumedJournalRow& row : rows) {
    const StatementEntry statement = consumed_row_delete(row);
    auto deleted = execute_sql(scope_dir, statement.sql, statement.params);
    if (!deleted.ok()) return std::move(deleted).error();
  }
  return {};
}

Result<std::vector<Json>> collect_dirty_changes(const std::filesystem::path& scope_dir,
                                                const LanServices& lan) {
  if (Status folded = fold_journal(scope_dir); !folded.ok()) return std::move(folded).error();
  return collect_due_outbox(scope_dir, lan);
}

int64_t count_dirty_entities(const std::filesystem::path& scope_dir) {
  return count_of(scope_dir, "SELECT COUNT(*) AS count FROM sync_dirty_entities");
}

int64_t count_pending_outbox(const std::filesystem::path& scope_dir) {
  return count_of(scope_dir, "SELECT COUNT(*) AS count FROM sync_outbox WHERE state = 'pending'");
}

}  // namespace pos
