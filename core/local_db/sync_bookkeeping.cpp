/*
 * Keeps the sync engine's state in SQLite rows and rebuilds JSON documents from them. An outbox
 * write merges: hashes are upserted by entity key, resolutions change the state of existing rows,
 * pending changes are upserted by change id, and old settled rows are then purged. Both outbox
 * readers run their own hash and pending queries and pass the results to outbox_document, which
 * adds the next sequence. Status is one row plus two lists that are replaced whole, and health is
 * a single row. Writers stop at the first failed statement and their SQL begins no transaction, so
 * a caller that needs all or nothing must hold one.
 */
#include "core/local_db/sync_bookkeeping.h"

#include <string>

#include "core/base/time_ids.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/state_fields.h"

namespace pos {
namespace {

constexpr int64_t kSettledOutboxRetentionMs = 604800000;  // 7 days

// Drops the row count, so a statement that changed no rows is a success like any other.
Status as_status(Result<int64_t> ran) {
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

SqlValue optional_text(const Json& object, std::string_view key) {
  return sql_text_or_null(nonempty_string_field(object, key));
}

// Null stands for a missing key, a value of another type and a document that is no object alike,
// so callers simply skip that section. The pointer leads into `document`, which must outlive it.
const Json* array_member(const Json& document, std::string_view key) {
  if (!document.is_object()) return nullptr;
  auto it = document.find(key);
  return it != document.end() && it->is_array() ? &*it : nullptr;
}

const Json* object_member(const Json& document, std::string_view key) {
  if (!document.is_object()) return nullptr;
  auto it = document.find(key);
  return it != document.end() && it->is_object() ? &*it : nullptr;
}

// The parser is called with exceptions off: malformed text yields a discarded value, which is not
// an object and so becomes {} like NULL or a JSON array does.
Json parsed_object_or_empty(const Json& text) {
  if (!text.is_string()) return Json::object();
  Json parsed = Json::parse(text.get<std::string>(), nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

Json pending_entry_from_row(Json row) {
  // The payload has to be parsed before the column is erased. The reader then sees the change as a
  // nested object under "change", the shape write_pending accepts.
  Json change = parsed_object_or_empty(row["payload"]);
  row.erase("payload");
  row["change"] = std::move(change);
  if (!row["lastError"].is_string()) row["lastError"] = nullptr;
  return row;
}

// Sixteen random bytes in hex make an id of 32 lowercase characters. A SELECT without FROM gives
// exactly one row, which is why at(0) can be used once the query has succeeded.
Result<std::string> fresh_change_id(sqlite3* db) {
  Result<std::vector<Json>> rows = query_rows_on(db, "SELECT lower(hex(randomblob(16))) AS id", {});
  if (!rows.ok()) return std::move(rows).error();
  return (*rows).at(0).at("id").get<std::string>();
}

// `bases` may be null. The WHERE of the upsert leaves an identical row untouched, so its
// updated_at keeps telling when the entity last changed; read_sync_outbox_document picks its 25
// newest hashes by that column. COALESCE is needed because comparing with NULL yields NULL, which
// would hide a change from no payload to some payload.
Status write_hashes(sqlite3* db, const Json& hashes, const Json* bases, int64_t now) {
  const std::string sql =
      "INSERT INTO sync_entity_hashes (entity_key, fingerprint, payload, updated_at) VALUES (?1, "
      "?2, ?3, ?4)\n"
      "             ON CONFLICT(entity_key) DO UPDATE SET fingerprint=excluded.fingerprint, "
      "payload=excluded.payload, updated_at=excluded.updated_at\n"
      "             WHERE sync_entity_hashes.fingerprint <> excluded.fingerprint\n"
      "                OR COALESCE(sync_entity_hashes.payload, '') <> "
      "COALESCE(excluded.payload, '')";
  for (auto it = hashes.begin(); it != hashes.end(); ++it) {
    if (!it->is_string()) continue;
    // Stays NULL when the entity has no object among the bases. That also clears a payload stored
    // earlier, even if the fingerprint is the same.
    SqlValue payload = std::monostate{};
    if (bases != nullptr) {
      auto base = bases->find(it.key());
      if (base != bases->end() && base->is_object()) payload = base->dump();
    }
    Status written = as_status(
        run_cached_statement(db, sql, {it.key(), it->get<std::string>(), payload, now}));
    if (!written.ok()) return written;
  }
  return {};
}

// A plain UPDATE: a change id that is not in the table matches no row and is not an error. Setting
// updated_at restarts the retention period that the purge in persist_sync_outbox_document
// measures.
Status write_resolutions(sqlite3* db, const Json& resolved, int64_t now) {
  const std::string sql =
      "UPDATE sync_outbox SET state = ?2, last_error = ?3, updated_at = ?4 WHERE change_id = ?1";
  for (const Json& resolution : resolved) {
    auto change_id = nonempty_string_field(resolution, "changeId");
    auto state = nonempty_string_field(resolution, "state");
    // A resolution lacking either field is passed over and the rest are still applied.
    if (!change_id || !state) continue;
    Status written = as_status(run_cached_statement(
        db, sql, {*change_id, *state, optional_text(resolution, "lastError"), now}));
    if (!written.ok()) return written;
  }
  return {};
}

// An entry's push order as its writer gave it; none leaves it for the sync engine to rank.
SqlValue push_rank(const Json& entry) {
  std::optional<int64_t> rank = integer_field(entry, "pushRank");
  return rank ? SqlValue(*rank) : SqlValue(std::monostate{});
}

// An existing change id is overwritten and put back to 'pending', whatever state it had.
// created_at is missing from the update list on purpose of the upsert's effect: ?9 fills both
// times on insert, but a later write moves only updated_at.
Status write_pending(sqlite3* db, const Json& pending, int64_t now) {
  const std::string sql =
      "INSERT INTO sync_outbox (change_id, sequence, entity_key, fingerprint, payload, state, "
      "attempts, last_error, next_attempt_at, created_at, updated_at, push_rank)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, ?7, ?8, ?9, ?9, ?10)\n"
      "             ON CONFLICT(change_id) DO UPDATE SET\n"
      "               sequence = excluded.sequence,\n"
      "               entity_key = excluded.entity_key,\n"
      "               fingerprint = excluded.fingerprint,\n"
      "               payload = excluded.payload,\n"
      "               state = 'pending',\n"
      "               attempts = excluded.attempts,\n"
      "               last_error = excluded.last_error,\n"
      "               next_attempt_at = excluded.next_attempt_at,\n"
      "               updated_at = excluded.updated_at,\n"
      "               push_rank = excluded.push_rank";
  for (const Json& entry : pending) {
    // An entry is either a wrapper with the change under "change" or the bare change itself. For a
    // bare one the whole entry is stored as the payload.
    bool has_change = entry.is_object() && entry.contains("change");
    const Json& change = has_change ? entry.at("change") : entry;
    // The change's own fields win over the wrapper's. Type and id are joined into the entity key
    // only when the entry has no entityKey: type "product" with id "42" gives "product:42", and an
    // entry with neither gives "item:".
    std::string entity_type = nonempty_string_field(change, "entityType")
                                  .value_or(nonempty_string_field(entry, "entityType")
                                                .value_or("item"));
    std::string entity_id = nonempty_string_field(change, "entityId")
                                .value_or(nonempty_string_field(entry, "entityId")
                                              .value_or(nonempty_string_field(entry, "entityKey")
                                                            .value_or("")));
    std::string change_id = nonempty_string_field(entry, "changeId").value_or("");
    // A generated id can't meet an earlier row in the conflict clause, so writing the same entry
    // twice without an id stores two rows.
    if (change_id.empty()) {
      Result<std::string> fresh = fresh_change_id(db);
      if (!fresh.ok()) return std::move(fresh).error();
      change_id = std::move(*fresh);
    }
    Status written = as_status(run_cached_statement(
        db, sql,
        {change_id, integer_field(entry, "sequence").value_or(0),
         nonempty_string_field(entry, "entityKey").value_or(entity_type + ":" + entity_id),
         nonempty_string_field(entry, "fingerprint").value_or(""), change.dump(),
         integer_field(entry, "attempts").value_or(0), optional_text(entry, "lastError"),
         integer_field(entry, "nextAttemptAt").value_or(0), now, push_rank(entry)}));
    if (!written.ok()) return written;
  }
  return {};
}

// The slice query repeats this column list with its table alias. The two must stay alike, since
// pending_entry_from_row shapes the rows of both. No ORDER BY is included, so the user of this
// text appends one.
constexpr const char* kPendingColumns =
    "SELECT change_id, sequence, entity_key, fingerprint, payload, attempts, last_error, "
    "next_attempt_at FROM sync_outbox WHERE state = 'pending'";

// The book's document from the next sequence, the hash rows and the pending rows.
Result<Json> outbox_document(sqlite3* db, const Result<std::vector<Json>>& hashes,
                             Result<std::vector<Json>> pending) {
  // The callers pass their query results unchecked and rely on these tests. If both failed, the
  // error of the hash query is the one returned.
  if (!hashes.ok()) return hashes.error();
  if (!pending.ok()) return std::move(pending).error();
  Result<std::vector<Json>> state =
      query_rows_on(db, "SELECT next_sequence FROM sync_outbox_state WHERE id = 1", {});
  if (!state.ok()) return std::move(state).error();
  std::optional<Json> state_row = last_row(std::move(*state));
  // Before the first write there is no state row and the sequence starts at 1, the same default
  // persist_sync_outbox_document stores.
  int64_t next_sequence = state_row ? integer_field(*state_row, "nextSequence").value_or(1) : 1;

  Json entity_hashes = Json::object();
  Json entity_bases = Json::object();
  for (const Json& row : *hashes) {
    // The rows are const here, and operator[] on a const Json requires the key to exist. A hash
    // query must therefore select entity_key, fingerprint and payload, even where the payload may
    // be NULL.
    const Json& key = row["entityKey"];
    const Json& fingerprint = row["fingerprint"];
    if (!key.is_string() || !fingerprint.is_string()) continue;
    const auto& entity_key = key.get_ref<const std::string&>();
    entity_hashes[entity_key] = fingerprint;
    // A hash is listed even when its base is missing or does not parse to an object, so
    // entityBases can have fewer keys than entityHashes.
    if (row["payload"].is_string()) {
      Json base = Json::parse(row["payload"].get<std::string>(), nullptr, false);
      if (base.is_object()) entity_bases[entity_key] = std::move(base);
    }
  }
  Json entries = Json::array();
  for (Json& row : *pending) entries.push_back(pending_entry_from_row(std::move(row)));
  // "resolved" is an input for the writer only. It is returned empty, so a document that is read
  // and written back unchanged settles nothing.
  return Json{{"entityBases", std::move(entity_bases)},
              {"entityHashes", std::move(entity_hashes)},
              {"nextSequence", next_sequence},
              {"pending", std::move(entries)},
              {"resolved", Json::array()}};
}

}  // namespace

Result<std::optional<Json>> read_sync_outbox_document(sqlite3* db) {
  // The 25 newest are taken from the whole table and then united with the pending entities. Forty
  // pending entities with hashes, none of them among the newest 25, give 65 rows; a pending entity
  // without a hash row adds none.
  Result<std::vector<Json>> hashes = query_rows_on(
      db,
      "SELECT entity_key, fingerprint, payload FROM sync_entity_hashes\n"
      "         WHERE entity_key IN (SELECT entity_key FROM sync_outbox WHERE state = 'pending')\n"
      "            OR entity_key IN (SELECT entity_key FROM sync_entity_hashes ORDER BY "
      "updated_at DESC LIMIT 25)\n"
      "         ORDER BY updated_at DESC",
      {});
  Result<Json> document = outbox_document(
      db, hashes, query_rows_on(db, std::string(kPendingColumns) + " ORDER BY sequence", {}));
  if (!document.ok()) return std::move(document).error();
  return std::optional<Json>(std::move(*document));
}

Result<Json> read_sync_outbox_slice(sqlite3* db, const std::vector<std::string>& entity_keys) {
  // The keys travel as one JSON array in a single parameter, so the SQL text is the same for any
  // number of them. DISTINCT keeps a key named twice from returning its rows twice. An empty list
  // becomes "[]" and matches nothing, yet the document still carries the next sequence.
  const std::string keys = Json(entity_keys).dump();
  // The named keys lead each join (CROSS JOIN keeps them the outer loop), so each is one seek of
  // its table's key index: as an IN list the store would rather pass over the whole table.
  Result<std::vector<Json>> hashes = query_rows_on(
      db,
      "SELECT h.entity_key, h.fingerprint, h.payload FROM (SELECT DISTINCT value FROM "
      "json_each(?1)) k CROSS JOIN sync_entity_hashes h ON h.entity_key = k.value",
      {keys});
  return outbox_document(
      db, hashes,
      query_rows_on(db,
                    "SELECT o.change_id, o.sequence, o.entity_key, o.fingerprint, o.payload, "
                    "o.attempts, o.last_error, o.next_attempt_at FROM (SELECT DISTINCT value FROM "
                    "json_each(?1)) k CROSS JOIN sync_outbox o ON o.entity_key = k.value AND "
                    "o.state = 'pending' ORDER BY o.sequence",
                    {keys}));
}

Status persist_sync_outbox_document(sqlite3* db, const Json& document) {
  // One timestamp serves the sequence, hash, resolution and pending writes as well as the purge,
  // so all of them agree on what "now" is.
  int64_t now = now_unix_ms();
  // The stored counter is replaced, not raised to the larger value, and a document without
  // nextSequence writes 1. A caller saving only part of the book must therefore still supply it.
  Status sequence = as_status(run_statement(
      db,
      "INSERT INTO sync_outbox_state (id, next_sequence, updated_at) VALUES (1, ?1, ?2)\n"
      "         ON CONFLICT(id) DO UPDATE SET next_sequence = excluded.next_sequence, updated_at "
      "= excluded.updated_at",
      {integer_field(document, "nextSequence").value_or(1), now}));
  if (!sequence.ok()) return sequence;

  if (const Json* hashes = object_member(document, "entityHashes")) {
    // Bases are looked up by the keys of entityHashes, so a base whose entity has no hash in the
    // document is ignored.
    Status written = write_hashes(db, *hashes, object_member(document, "entityBases"), now);
    if (!written.ok()) return written;
  }
  if (const Json* resolved = array_member(document, "resolved")) {
    Status written = write_resolutions(db, *resolved, now);
    if (!written.ok()) return written;
  }
  // Runs after the resolutions, so a change id present in both lists ends up pending. Swapping the
  // two steps would leave it in the resolved state.
  if (const Json* pending = array_member(document, "pending")) {
    Status written = write_pending(db, *pending, now);
    if (!written.ok()) return written;
  }
  // With now at 1000000000 the cutoff is 395200000: a settled row updated at 395199999 goes, one
  // updated at 395200000 stays. Rows settled earlier in this call carry `now` and so outlast this
  // purge.
  int64_t cutoff = now - kSettledOutboxRetentionMs;
  return as_status(run_statement(
      db, "DELETE FROM sync_outbox WHERE state IN ('acked', 'superseded') AND updated_at < ?1",
      {cutoff}));
}

Result<std::optional<Json>> read_sync_last_status_document(sqlite3* db) {
  Result<std::vector<Json>> state = query_rows_on(
      db,
      "SELECT ok, server_time, runtime, pending_pull_count, unreviewed_conflict_count, "
      "last_push_at, last_pull_at, last_change_at, last_branch_sequence FROM sync_status_state "
      "WHERE id = 1",
      {});
  if (!state.ok()) return std::move(state).error();
  // Without a status row the document starts as {} and still receives its events and conflicts.
  Json document = last_row(std::move(*state)).value_or(Json::object());
  // The column holds a number while the document holds a boolean. The key is erased first and set
  // again only if the value reads as an integer, so a NULL leaves no "ok" at all.
  if (document.contains("ok")) {
    std::optional<int64_t> ok = json_as_i64(document["ok"]);
    document.erase("ok");
    if (ok) document["ok"] = *ok != 0;
  }
  Result<std::vector<Json>> events = query_rows_on(
      db,
      "SELECT event_id, entity_key, entity_type, entity_id, operation, direction, status, "
      "sequence, label FROM sync_status_events ORDER BY created_at DESC LIMIT 50",
      {});
  if (!events.ok()) return std::move(events).error();
  // The alias makes the id come back as "conflictId". persist_sync_last_status_document accepts
  // that name as well as "id", so a conflict keeps its id when a document is read and saved again.
  Result<std::vector<Json>> conflicts = query_rows_on(
      db,
      "SELECT id AS conflict_id, entity_key, entity_type, entity_id, message, status FROM "
      "sync_status_conflicts ORDER BY created_at DESC LIMIT 50",
      {});
  if (!conflicts.ok()) return std::move(conflicts).error();
  document["events"] = Json(std::move(*events));
  document["recentConflicts"] = Json(std::move(*conflicts));
  return std::optional<Json>(std::move(document));
}

// The row is replaced as a whole: a field missing from the document overwrites the stored value,
// the two counts with 0 and the optional texts with NULL. It is not a merge like the outbox's.
Status persist_sync_last_status_document(sqlite3* db, const Json& document) {
  Status state = as_status(run_statement(
      db,
      "INSERT INTO sync_status_state (id, ok, server_time, runtime, pending_pull_count, "
      "unreviewed_conflict_count, last_push_at, last_pull_at, last_change_at, "
      "last_branch_sequence, updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
      "         ON CONFLICT(id) DO UPDATE SET ok = excluded.ok, server_time = "
      "excluded.server_time, runtime = excluded.runtime, pending_pull_count = "
      "excluded.pending_pull_count, unreviewed_conflict_count = "
      "excluded.unreviewed_conflict_count, last_push_at = excluded.last_push_at, last_pull_at = "
      "excluded.last_pull_at, last_change_at = excluded.last_change_at, last_branch_sequence = "
      "excluded.last_branch_sequence, updated_at = excluded.updated_at",
      {int64_t{boolean_field(document, "ok") ? 1 : 0}, optional_text(document, "serverTime"),
       optional_text(document, "runtime"),
       integer_field(document, "pendingPullCount").value_or(0),
       integer_field(document, "unreviewedConflictCount").value_or(0),
       optional_text(document, "lastPushAt"), optional_text(document, "lastPullAt"),
       optional_text(document, "lastChangeAt"), optional_text(document, "lastBranchSequence"),
       now_unix_ms()}));
  if (!state.ok()) return state;

  // Cleared before looking for the list, so a document without "events" leaves the table empty.
  Status cleared = as_status(run_statement(db, "DELETE FROM sync_status_events", {}));
  if (!cleared.ok()) return cleared;
  if (const Json* events = array_member(document, "events")) {
    size_t position = 0;
    for (const Json& event : *events) {
      // The fallback uses the place in the list, counting events that have their own id too: if
      // only the third lacks one, it becomes "event-2". Such ids are unique only within one
      // document, which suffices because the table was just emptied.
      std::string event_id = nonempty_string_field(event, "eventId")
                                 .value_or("event-" + std::to_string(position));
      ++position;
      Status written = as_status(run_statement(
          db,
          "INSERT OR REPLACE INTO sync_status_events (event_id, entity_key, entity_type, "
          "entity_id, operation, direction, status, sequence, label, created_at) VALUES (?1, ?2, "
          "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          {event_id, optional_text(event, "entityKey"), optional_text(event, "entityType"),
           optional_text(event, "entityId"), optional_text(event, "operation"),
           optional_text(event, "direction"), optional_text(event, "status"),
           sql_integer_or_null(integer_field(event, "sequence")), optional_text(event, "label"),
           now_unix_ms()}));
      if (!written.ok()) return written;
    }
  }

  cleared = as_status(run_statement(db, "DELETE FROM sync_status_conflicts", {}));
  if (!cleared.ok()) return cleared;
  if (const Json* conflicts = array_member(document, "recentConflicts")) {
    size_t position = 0;
    for (const Json& conflict : *conflicts) {
      // "id" wins over "conflictId"; with neither, the place in the list gives "conflict-0" for
      // the first.
      std::string id = nonempty_string_field(conflict, "id")
                           .value_or(nonempty_string_field(conflict, "conflictId")
                                         .value_or("conflict-" + std::to_string(position)));
      ++position;
      auto message = nonempty_string_field(conflict, "message");
      // "detail" is kept in the message column, so it comes back as "message" on the next read.
      if (!message) message = nonempty_string_field(conflict, "detail");
      Status written = as_status(run_statement(
          db,
          "INSERT OR REPLACE INTO sync_status_conflicts (id, entity_key, entity_type, entity_id, "
          "message, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          {id, optional_text(conflict, "entityKey"), optional_text(conflict, "entityType"),
           optional_text(conflict, "entityId"), sql_text_or_null(message),
           optional_text(conflict, "status"), now_unix_ms()}));
      if (!written.ok()) return written;
    }
  }
  return {};
}

Result<std::optional<Json>> read_sync_last_health_document(sqlite3* db) {
  Result<std::vector<Json>> rows = query_rows_on(
      db, "SELECT ok, server_time, cloud_reachable, cloud_error FROM sync_health_state WHERE id = 1",
      {});
  if (!rows.ok()) return std::move(rows).error();
  std::optional<Json> row = last_row(std::move(*rows));
  // Unlike the status reader, this one returns none when nothing has been saved yet.
  if (!row) return row;
  (*row)["ok"] = json_as_i64((*row)["ok"]).value_or(0) != 0;
  // Reachability has three states: true, false and unknown. Unknown is stored as NULL and leaves
  // the document without the key, so a reader can tell it from false.
  std::optional<int64_t> reachable = json_as_i64((*row)["cloudReachable"]);
  if (reachable) {
    (*row)["cloudReachable"] = *reachable != 0;
  } else if ((*row)["cloudReachable"].is_null()) {
    row->erase("cloudReachable");
  }
  return row;
}

Status persist_sync_last_health_document(sqlite3* db, const Json& document) {
  // Only a JSON boolean is stored, as 1 or 0. A missing key, a null or a value such as "yes" stays
  // NULL and replaces whatever was known before.
  SqlValue reachable = std::monostate{};
  if (document.is_object()) {
    auto it = document.find("cloudReachable");
    if (it != document.end() && it->is_boolean()) reachable = int64_t{it->get<bool>() ? 1 : 0};
  }
  return as_status(run_statement(
      db,
      "INSERT INTO sync_health_state (id, ok, server_time, cloud_reachable, cloud_error, "
      "updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5)\n"
      "         ON CONFLICT(id) DO UPDATE SET ok = excluded.ok, server_time = "
      "excluded.server_time, cloud_reachable = excluded.cloud_reachable, cloud_error = "
      "excluded.cloud_error, updated_at = excluded.updated_at",
      {int64_t{boolean_field(document, "ok") ? 1 : 0}, optional_text(document, "serverTime"),
       reachable, optional_text(document, "cloudError"), now_unix_ms()}));
}

}  // namespace pos
