#include "core/sync/change_collection.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"
#include "core/local_db/sync_store_ops.h"
#include "core/sync/change_identity.h"
#include "core/sync/push_assembly.h"
#include "core/sync/sliced_lookup.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_ordering.h"

namespace pos {
namespace {

constexpr size_t kHashSlice = 400;
constexpr size_t kBaseSlice = 200;

const std::string kJournalQuery =
    "SELECT collection, entity_id, operation, revision FROM sync_dirty_entities "
    "ORDER BY changed_at, collection, entity_id LIMIT 5000";

// The waiting changes in push order, read from the due index alone: rank, then sequence.
const std::string kRankedDueQuery =
    "SELECT change_id AS changeId, sequence, push_rank AS pushRank FROM sync_outbox "
    "WHERE state = 'pending' AND push_rank IS NOT NULL AND next_attempt_at <= ?1 "
    "ORDER BY push_rank, sequence, change_id LIMIT " + std::to_string(kMaxCollectedChanges);

// Waiting changes written without a push rank (by a store older than the rank, or through the
// outbox document) are ranked from their payload: only these rows are read. A payload that is not
// JSON must not fail the whole query (json_extract raises on it): the row is left out later, when
// its payload does not read as an object.
const std::string kUnrankedQuery =
    "SELECT change_id AS changeId, sequence, entity_key AS entityKey, "
    "COALESCE(CASE WHEN json_valid(payload) THEN json_extract(payload, '$.operation') END, "
    "'upsert') AS operation FROM sync_outbox WHERE state = 'pending' AND push_rank IS NULL";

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

// The rows of `sql_head` + "?1,..,?n" + `sql_tail` for every slice of `keys`; the first failing
// slice fails the whole read, so a pass never takes a missing row for an absent one.
Result<std::vector<Json>> rows_by_keys(const std::filesystem::path& scope_dir,
                                       const std::string& sql_head, const std::string& sql_tail,
                                       const std::vector<std::string>& keys, size_t slice) {
  std::vector<Json> out;
  for (size_t at = 0; at < keys.size(); at += slice) {
    const size_t end = std::min(keys.size(), at + slice);
    const std::vector<std::string> part(keys.begin() + static_cast<std::ptrdiff_t>(at),
                                        keys.begin() + static_cast<std::ptrdiff_t>(end));
    auto rows = query_rows_json(scope_dir, sql_head + sql_placeholder_list(part.size()) + sql_tail,
                                part);
    if (!rows.ok()) return std::move(rows).error();
    for (Json& row : *rows) out.push_back(std::move(row));
  }
  return out;
}

Result<int64_t> stored_next_sequence(const std::filesystem::path& scope_dir) {
  auto rows = query_rows_json(
      scope_dir, "SELECT next_sequence AS nextSequence FROM sync_outbox_state WHERE id = 1", {});
  if (!rows.ok()) return std::move(rows).error();
  if (rows->empty()) return int64_t{1};
  return json_field_i64(rows->front(), "nextSequence").value_or(1);
}

// The acknowledged fingerprint of each of `keys` that has one.
Result<std::map<std::string, std::string>> acknowledged_fingerprints(
    const std::filesystem::path& scope_dir, const std::vector<std::string>& keys) {
  auto rows = rows_by_keys(
      scope_dir,
      "SELECT entity_key AS entityKey, fingerprint FROM sync_entity_hashes WHERE entity_key IN (",
      ")", keys, kHashSlice);
  if (!rows.ok()) return std::move(rows).error();
  std::map<std::string, std::string> hashes;
  for (const Json& row : *rows) {
    const auto key = json_field_str(row, "entityKey");
    const auto fingerprint = json_field_str(row, "fingerprint");
    if (key && fingerprint) hashes[std::string(*key)] = std::string(*fingerprint);
  }
  return hashes;
}

struct WaitingChange {
  std::string change_id;
  std::string fingerprint;
};

// The waiting changes of each of `keys`, read through the outbox's entity index.
Result<std::map<std::string, std::vector<WaitingChange>>> waiting_changes(
    const std::filesystem::path& scope_dir, const std::vector<std::string>& keys) {
  auto rows = rows_by_keys(scope_dir,
                           "SELECT change_id AS changeId, entity_key AS entityKey, fingerprint "
                           "FROM sync_outbox WHERE state = 'pending' AND entity_key IN (",
                           ")", keys, kHashSlice);
  if (!rows.ok()) return std::move(rows).error();
  std::map<std::string, std::vector<WaitingChange>> waiting;
  for (const Json& row : *rows) {
    const auto key = json_field_str(row, "entityKey");
    const auto change_id = json_field_str(row, "changeId");
    if (!key || !change_id) continue;
    waiting[std::string(*key)].push_back(
        WaitingChange{std::string(*change_id),
                      std::string(json_field_str(row, "fingerprint").value_or(""))});
  }
  return waiting;
}

// The ids of at most 200 changes due at `now_ms`, in push order: by rank, then sequence, then
// change id bytes.
Result<std::vector<std::string>> due_change_ids(const std::filesystem::path& scope_dir,
                                                int64_t now_ms) {
  const std::vector<std::string> now{std::to_string(now_ms)};
  auto ranked = query_rows_json(scope_dir, kRankedDueQuery, now);
  if (!ranked.ok()) return std::move(ranked).error();
  auto unranked =
      query_rows_json(scope_dir, kUnrankedQuery + " AND next_attempt_at <= ?1", now);
  if (!unranked.ok()) return std::move(unranked).error();

  std::vector<DueRowKey> keys;
  keys.reserve(ranked->size() + unranked->size());
  for (const Json& row : *ranked) {
    const auto change_id = json_field_str(row, "changeId");
    if (!change_id) continue;
    keys.push_back(DueRowKey{json_field_i64(row, "pushRank").value_or(0),
                             json_field_i64(row, "sequence").value_or(0),
                             std::string(*change_id)});
  }
  for (const Json& row : *unranked) {
    if (auto key = due_row_key(row)) keys.push_back(std::move(*key));
  }
  std::sort(keys.begin(), keys.end());
  if (keys.size() > kMaxCollectedChanges) keys.resize(kMaxCollectedChanges);
  std::vector<std::string> ids;
  ids.reserve(keys.size());
  for (DueRowKey& key : keys) ids.push_back(std::move(key.change_id));
  return ids;
}

// The push changes of the due outbox rows, the bases of their entities read from the hash table.
Result<std::vector<Json>> collect_due_outbox(const std::filesystem::path& scope_dir,
                                             const LanServices& lan) {
  auto change_ids = due_change_ids(scope_dir, now_unix_ms());
  if (!change_ids.ok()) return std::move(change_ids).error();
  if (change_ids->empty()) return std::vector<Json>{};

  auto full_rows = query_rows_json(
      scope_dir,
      "SELECT change_id AS changeId, sequence, entity_key AS entityKey, fingerprint, payload, "
      "attempts, last_error AS lastError, next_attempt_at AS nextAttemptAt FROM sync_outbox "
      "WHERE change_id IN (" + sql_placeholder_list(change_ids->size()) + ")",
      *change_ids);
  if (!full_rows.ok()) return std::move(full_rows).error();
  // The entries follow the ranked ids rather than the store's return order, so one rank goes out
  // in sequence order.
  std::map<std::string, SyncPendingChange> by_id;
  for (const Json& row : *full_rows) {
    if (auto entry = outbox_row_to_pending_change(row)) by_id.emplace(entry->change_id, *entry);
  }
  std::vector<SyncPendingChange> entries;
  std::vector<std::string> keys;
  for (const std::string& change_id : *change_ids) {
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

// Queues the journaled changes, reading and writing only the outbox rows and hashes of the
// journaled entities, and then hands over the due changes as the empty-journal pass does.
Result<std::vector<Json>> collect_journal(const std::filesystem::path& scope_dir,
                                          const std::vector<Json>& journal,
                                          const LanServices& lan) {
  auto next_sequence = stored_next_sequence(scope_dir);
  if (!next_sequence.ok()) return std::move(next_sequence).error();
  CollectedOutboxWrite write;
  bool changed = false;
  write.next_sequence = *next_sequence;
  if (write.next_sequence < 1) {
    write.next_sequence = 1;
    changed = true;
  }

  std::vector<std::string> keys;
  for (const Json& row : journal) {
    if (auto key = dirty_row_entity_key(row)) keys.push_back(std::move(*key));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  auto acknowledged = acknowledged_fingerprints(scope_dir, keys);
  if (!acknowledged.ok()) return std::move(acknowledged).error();
  auto waiting = waiting_changes(scope_dir, keys);
  if (!waiting.ok()) return std::move(waiting).error();

  std::vector<ConsumedJournalRow> consumed;
  std::map<std::string, size_t> queued_at;  // entity key -> its change in write.queued
  for (const Json& row : journal) {
    std::optional<std::string> entity_key = dirty_row_entity_key(row);
    if (!entity_key) continue;  // stays journaled
    auto [entity_type, entity_id] = split_entity_key(*entity_key);
    std::string operation(json_field_str(row, "operation").value_or("upsert"));
    Json payload = Json{{"id", entity_id}};
    if (operation != "delete") {
      if (std::optional<Json> current = load_entity_row(scope_dir, *entity_key)) {
        payload = std::move(*current);
      } else {
        operation = "delete";
      }
    }
    Json change = change_object(std::move(entity_type), entity_id, std::move(operation),
                                std::move(payload));
    std::string fingerprint = change_fingerprint(change);
    consumed.push_back(ConsumedJournalRow{std::string(*json_field_str(row, "collection")),
                                          entity_id, journal_revision(row)});

    const auto hash = acknowledged->find(*entity_key);
    if (hash != acknowledged->end() && hash->second == fingerprint) continue;
    std::vector<WaitingChange>& stored = (*waiting)[*entity_key];
    const auto queued = queued_at.find(*entity_key);
    const bool held =
        std::any_of(stored.begin(), stored.end(),
                    [&](const WaitingChange& c) { return c.fingerprint == fingerprint; }) ||
        (queued != queued_at.end() && write.queued[queued->second].fingerprint == fingerprint);
    if (held) continue;

    // A newer change of the entity supersedes every one still waiting.
    QueuedOutboxChange entry{new_change_id(),    write.next_sequence++, *entity_key,
                             std::move(fingerprint), change.dump(),   push_change_rank(change),
                             {}};
    for (const WaitingChange& older : stored) entry.supersedes.push_back(older.change_id);
    stored.clear();
    if (queued != queued_at.end()) {
      // One queued earlier in this pass was never stored: its place and its settlements pass on.
      QueuedOutboxChange& earlier = write.queued[queued->second];
      entry.supersedes.insert(entry.supersedes.end(), earlier.supersedes.begin(),
                              earlier.supersedes.end());
      earlier = std::move(entry);
    } else {
      queued_at.emplace(*entity_key, write.queued.size());
      write.queued.push_back(std::move(entry));
    }
    changed = true;
  }

  // Waiting changes written without a rank get theirs while the pass writes anyway.
  auto unranked = query_rows_json(scope_dir, kUnrankedQuery, {});
  if (!unranked.ok()) return std::move(unranked).error();
  for (const Json& row : *unranked) {
    if (auto key = due_row_key(row)) {
      write.ranks.push_back(OutboxRankFill{std::move(key->change_id), key->rank});
      changed = true;
    }
  }

  if (changed) {
    if (Status saved = record_collected_changes(scope_dir, write); !saved.ok()) {
      return saved.error();
    }
  }
  auto changes = collect_due_outbox(scope_dir, lan);
  if (!changes.ok()) return changes;
  if (Status deleted = delete_consumed_journal_rows(scope_dir, consumed); !deleted.ok()) {
    return deleted.error();
  }
  return changes;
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
  // A few hundred deletions to a transaction: one commit and one turn at the store each, so a
  // sale waits for at most one of them rather than queueing behind thousands.
  constexpr size_t kRowsPerTransaction = 250;
  for (size_t at = 0; at < rows.size(); at += kRowsPerTransaction) {
    std::vector<StatementEntry> entries;
    for (size_t i = at; i < std::min(rows.size(), at + kRowsPerTransaction); ++i) {
      entries.push_back(StatementEntry{
          "DELETE FROM sync_dirty_entities WHERE collection=?1 AND entity_id=?2 AND revision=?3",
          {rows[i].collection, rows[i].entity_id, std::to_string(rows[i].revision)}});
    }
    if (Status deleted = with_transaction(scope_dir, entries); !deleted.ok()) return deleted;
  }
  return {};
}

Result<std::vector<Json>> collect_dirty_changes(const std::filesystem::path& scope_dir,
                                                const LanServices& lan) {
  auto journal = query_rows_json(scope_dir, kJournalQuery, {});
  if (!journal.ok()) return std::move(journal).error();
  if (journal->empty()) return collect_due_outbox(scope_dir, lan);
  return collect_journal(scope_dir, *journal, lan);
}

int64_t count_dirty_entities(const std::filesystem::path& scope_dir) {
  return count_of(scope_dir, "SELECT COUNT(*) AS count FROM sync_dirty_entities");
}

int64_t count_pending_outbox(const std::filesystem::path& scope_dir) {
  return count_of(scope_dir, "SELECT COUNT(*) AS count FROM sync_outbox WHERE state = 'pending'");
}

}  // namespace pos
