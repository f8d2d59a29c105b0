/*
 * Reads and writes the node's term and vote, log, snapshot and rosters as rows in the store at
 * `scope_dir_`. Integers are bound as decimal text and read back through `column_i64`, while JSON
 * documents come back through `parsed_text`. A query that fails becomes an error naming what was
 * being read, and a missing row becomes zero or none, so callers can tell the two apart. Questions
 * about log positions look at the log rows first and fall back on the snapshot, which keeps them
 * answerable after compaction. A write hands its statements to `with_durable_transaction` in one
 * call.
 */
#include "core/lan/consensus/consensus_store.h"

#include <limits>

namespace pos {
namespace {

std::string decimal(int64_t value) { return std::to_string(value); }

// An integer column: a JSON integer that fits a signed 64-bit value.
std::optional<int64_t> column_i64(const Json& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end()) return std::nullopt;
  // Unsigned is tested first because the JSON library's `is_number_integer` is also true for
  // unsigned values. Without the range check, 9223372036854775808 would turn into a negative
  // number; here it yields none.
  if (it->is_number_unsigned()) {
    auto raw = it->get<uint64_t>();
    if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(raw);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  // Text, null and fractional numbers all end here, and so does 5.0, which is stored as a
  // floating-point value.
  return std::nullopt;
}

// Gives JSON null for a missing column, a non-text value and text that does not parse. Parsing
// runs with exceptions off and marks bad text as discarded; turning that into null leaves callers
// one case to test.
Json parsed_text(const Json& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return Json();
  Json parsed = Json::parse(it->get<std::string>(), nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

Error read_failed(const char* what, const Error& error) {
  return fail("consensus store: reading " + std::string(what) + " failed: " + error.message);
}

// The aliases must match the names `log_entry_from_row` looks up: a changed alias would make every
// version read as 1. The trailing newline lets callers append their FROM clause directly.
constexpr const char* kEntryColumns =
    "SELECT seq, term, entry_version AS entryVersion, kind, payload\n";

}  // namespace

// Only `seq` is required. The other columns fall back to term 0, version 1, an empty kind and a
// null payload, so a row with damaged content still holds its place in the log.
std::optional<LogEntry> log_entry_from_row(const Json& row) {
  std::optional<int64_t> seq = column_i64(row, "seq");
  if (!seq) return std::nullopt;
  LogEntry entry;
  entry.seq = *seq;
  entry.term = column_i64(row, "term").value_or(0);
  entry.entry_version = column_i64(row, "entryVersion").value_or(1);
  auto kind = row.find("kind");
  entry.kind = kind != row.end() && kind->is_string() ? kind->get<std::string>() : std::string();
  entry.payload = parsed_text(row, "payload");
  return entry;
}

std::vector<StatementEntry> build_log_append_statements(const std::vector<LogEntry>& entries,
                                                        int64_t created_at) {
  // The conflict branch leaves `committed` out on purpose. If entry 7 is committed and arrives
  // again, resetting its flag to 0 could make `load_committed_seq` step back behind 7.
  static const std::string kUpsert =
      "INSERT INTO lan_alloc_log (seq, term, entry_version, kind, payload, committed, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)\n"
      "ON CONFLICT(seq) DO UPDATE SET\n"
      "term = excluded.term,\n"
      "entry_version = excluded.entry_version,\n"
      "kind = excluded.kind,\n"
      "payload = excluded.payload";
  std::vector<StatementEntry> statements;
  statements.reserve(entries.size());
  for (const LogEntry& entry : entries)
    statements.push_back({kUpsert,
                          {decimal(entry.seq), decimal(entry.term), decimal(entry.entry_version),
                           entry.kind, entry.payload.dump(), decimal(created_at)}});
  return statements;
}

Result<RaftStateRow> StoreConsensusStore::load_raft_state() {
  auto rows = query_rows_json(
      scope_dir_,
      "SELECT current_term AS currentTerm, voted_for AS votedFor, roster_epoch AS rosterEpoch,\n"
      "last_applied_seq AS lastAppliedSeq\n"
      "FROM lan_raft_state WHERE id = 1",
      {});
  if (!rows) return read_failed("the term and vote", rows.error());
  RaftStateRow state;
  // A till that has saved nothing yet starts at term 0 with no vote.
  if (rows->empty()) return state;
  const Json& row = rows->front();
  state.current_term = column_i64(row, "currentTerm").value_or(0);
  state.roster_epoch = column_i64(row, "rosterEpoch").value_or(0);
  state.last_applied_seq = column_i64(row, "lastAppliedSeq").value_or(0);
  // Null and empty text both count as no vote, so `voted_for` is never an empty terminal id.
  auto voted = row.find("votedFor");
  if (voted != row.end() && voted->is_string() && !voted->get<std::string>().empty())
    state.voted_for = voted->get<std::string>();
  return state;
}

// Starts at the first stored row at or above `from_seq`: with everything through 40 compacted,
// asking from 30 starts at 41. A row without a readable `seq` is skipped but still counts against
// `limit`, so a short result does not prove the log ends there.
Result<std::vector<LogEntry>> StoreConsensusStore::load_log_entries_from(int64_t from_seq,
                                                                          int64_t limit) {
  auto rows = query_rows_json(
      scope_dir_,
      std::string(kEntryColumns) + "FROM lan_alloc_log WHERE seq >= ?1 ORDER BY seq ASC LIMIT ?2",
      {decimal(from_seq), decimal(limit)});
  if (!rows) return read_failed("the log", rows.error());
  std::vector<LogEntry> entries;
  for (const Json& row : *rows)
    if (auto entry = log_entry_from_row(row)) entries.push_back(std::move(*entry));
  return entries;
}

// Looks at log rows only, so an entry that compaction removed reads as none, even the one at the
// snapshot's last sequence.
Result<std::optional<LogEntry>> StoreConsensusStore::load_log_entry(int64_t seq) {
  auto rows = query_rows_json(scope_dir_,
                              std::string(kEntryColumns) + "FROM lan_alloc_log WHERE seq = ?1",
                              {decimal(seq)});
  if (!rows) return read_failed("a log entry", rows.error());
  if (rows->empty()) return std::optional<LogEntry>();
  return log_entry_from_row(rows->front());
}

// Takes the higher of the last committed row and the snapshot's end: rows committed through 12
// beside a snapshot through 10 give 12, and 10 once those rows are gone. Each side needs its own
// COALESCE, since SQLite's two-argument MAX is null when either argument is null.
Result<int64_t> StoreConsensusStore::load_committed_seq() {
  // Compaction deletes committed rows; the snapshot that replaced them was committed through its
  // last sequence, so a till reopening after compacting everything it committed keeps that point.
  auto rows = query_rows_json(
      scope_dir_,
      "SELECT MAX(COALESCE((SELECT MAX(seq) FROM lan_alloc_log WHERE committed = 1), 0),\n"
      "           COALESCE((SELECT last_included_seq FROM lan_raft_snapshot WHERE id = 1), 0)) AS seq",
      {});
  if (!rows) return read_failed("the committed sequence", rows.error());
  return rows->empty() ? 0 : column_i64(rows->front(), "seq").value_or(0);
}

Result<std::optional<int64_t>> StoreConsensusStore::log_term_at(int64_t seq) {
  // Sequence 0 is the position before the first entry. Giving it term 0 lets the check of a
  // preceding entry work for entry 1 and for an empty log.
  if (seq == 0) return std::optional<int64_t>(0);
  auto rows =
      query_rows_json(scope_dir_, "SELECT term FROM lan_alloc_log WHERE seq = ?1", {decimal(seq)});
  if (!rows) return read_failed("a log term", rows.error());
  if (!rows->empty()) return std::optional<int64_t>(column_i64(rows->front(), "term").value_or(0));
  // The entry a snapshot ends on may be deleted, yet its term is still needed to check the entry
  // after it. After compacting through 40 in term 3, asking for 40 gives 3, while 39 gives none
  // because its term is no longer known.
  auto snapshot = load_snapshot();
  if (!snapshot) return std::move(snapshot).error();
  if (*snapshot && (*snapshot)->last_included_seq == seq)
    return std::optional<int64_t>((*snapshot)->last_included_term);
  return std::optional<int64_t>();
}

Result<int64_t> StoreConsensusStore::last_log_seq() {
  auto rows = query_rows_json(scope_dir_, "SELECT COALESCE(MAX(seq), 0) AS seq FROM lan_alloc_log",
                              {});
  if (!rows) return read_failed("the last log sequence", rows.error());
  int64_t highest = rows->empty() ? 0 : column_i64(rows->front(), "seq").value_or(0);
  // Zero means there are no log rows. The snapshot's end then stands in, so a fully compacted log
  // reports 40 rather than 0 and new entries continue from 41.
  if (highest > 0) return highest;
  auto snapshot = load_snapshot();
  if (!snapshot) return std::move(snapshot).error();
  return *snapshot ? (*snapshot)->last_included_seq : 0;
}

Result<int64_t> StoreConsensusStore::last_log_term() {
  auto seq = last_log_seq();
  if (!seq) return std::move(seq).error();
  auto term = log_term_at(*seq);
  if (!term) return std::move(term).error();
  // With neither log nor snapshot the sequence is 0 and so is its term, which makes an empty till
  // compare as the oldest log.
  return term->value_or(0);
}

Result<std::optional<StoredSnapshot>> StoreConsensusStore::load_snapshot() {
  auto rows = query_rows_json(
      scope_dir_,
      "SELECT last_included_seq AS lastIncludedSeq, last_included_term AS lastIncludedTerm,\n"
      "document\n"
      "FROM lan_raft_snapshot WHERE id = 1",
      {});
  if (!rows) return read_failed("the snapshot", rows.error());
  if (rows->empty()) return std::optional<StoredSnapshot>();
  const Json& row = rows->front();
  // A snapshot whose text does not parse is still returned, with a null document, so the caller
  // can tell it from having no snapshot.
  return std::optional<StoredSnapshot>(
      StoredSnapshot{column_i64(row, "lastIncludedSeq").value_or(0),
                     column_i64(row, "lastIncludedTerm").value_or(0), parsed_text(row, "document")});
}

namespace {

// A roster row as the node needs it, or none when its document does not read.
std::optional<StoredRoster> roster_of_row(const Json& row, int64_t epoch) {
  Json document = parsed_text(row, "document");
  auto terminals = document.is_object() ? document.find("terminals") : document.end();
  if (!document.is_object() || terminals == document.end() || !terminals->is_array()) return std::nullopt;
  StoredRoster roster{{}, epoch, document};
  // One unreadable terminal rejects the whole roster. Skipping it would shrink the voter list and
  // with it the majority: five voters need three votes, but three remaining ones would need only
  // two.
  for (const Json& terminal : *terminals) {
    auto id = terminal.is_object() ? terminal.find("terminalId") : terminal.end();
    if (!terminal.is_object() || id == terminal.end() || !id->is_string()) return std::nullopt;
    roster.voters.push_back(id->get<std::string>());
  }
  return roster;
}

}  // namespace

Result<std::optional<StoredRoster>> StoreConsensusStore::load_roster(int64_t epoch) {
  auto rows = query_rows_json(scope_dir_, "SELECT document FROM lan_roster WHERE roster_epoch = ?1", {decimal(epoch)});
  if (!rows) return read_failed("a roster", rows.error());
  if (rows->empty()) return std::optional<StoredRoster>();
  return roster_of_row(rows->front(), epoch);
}

Result<std::vector<StoredRoster>> StoreConsensusStore::load_roster_history() {
  auto rows = query_rows_json(scope_dir_, "SELECT roster_epoch AS rosterEpoch, document FROM lan_roster ORDER BY roster_epoch",
                              {});
  if (!rows) return read_failed("the roster history", rows.error());
  std::vector<StoredRoster> history;
  for (const Json& row : *rows) {
    // A row without a readable epoch or document is left out and the rest of the history is still
    // returned; only a failed query fails the call.
    std::optional<int64_t> epoch = column_i64(row, "rosterEpoch");
    if (!epoch) continue;
    if (std::optional<StoredRoster> roster = roster_of_row(row, *epoch)) history.push_back(std::move(*roster));
  }
  return history;
}

// Term and vote go into the single row with id 1 in one statement, so a crash cannot leave a new
// term beside the vote of an older one. All four columns are overwritten, so the caller must pass
// the full state, not just what changed.
Status StoreConsensusStore::save_raft_state(const RaftStateRow& row) {
  return with_durable_transaction(
      scope_dir_,
      {{"INSERT INTO lan_raft_state (id, current_term, voted_for, roster_epoch, last_applied_seq)\n"
        "VALUES (1, ?1, ?2, ?3, ?4)\n"
        "ON CONFLICT(id) DO UPDATE SET\n"
        "current_term = excluded.current_term,\n"
        "voted_for = excluded.voted_for,\n"
        "roster_epoch = excluded.roster_epoch,\n"
        "last_applied_seq = excluded.last_applied_seq",
        {decimal(row.current_term), row.voted_for, decimal(row.roster_epoch),
         decimal(row.last_applied_seq)}}});
}

Status StoreConsensusStore::append_log_entries(const std::vector<LogEntry>& entries,
                                               int64_t created_at) {
  // An empty batch succeeds without opening a transaction. Otherwise all entries are stored or
  // none, so a failure cannot leave half a batch.
  if (entries.empty()) return {};
  return with_durable_transaction(scope_dir_, build_log_append_statements(entries, created_at));
}

// Removes `seq` itself and everything after it: truncating 1 to 10 from 8 leaves 1 to 7. The
// `committed` flag is not consulted, so the caller must keep `seq` above its committed point.
Status StoreConsensusStore::truncate_log_from(int64_t seq) {
  return with_durable_transaction(scope_dir_,
                                  {{"DELETE FROM lan_alloc_log WHERE seq >= ?1", {decimal(seq)}}});
}

// Rows already marked are skipped, so repeating the call or passing a lower sequence changes
// nothing. Marks are never taken back here.
Status StoreConsensusStore::mark_committed_through(int64_t seq) {
  return with_durable_transaction(
      scope_dir_,
      {{"UPDATE lan_alloc_log SET committed = 1 WHERE seq <= ?1 AND committed = 0", {decimal(seq)}}});
}

// A snapshot reaching at least `seq` must be saved first. Otherwise the deleted entries are gone
// for good, and the committed point and boundary term can no longer be read.
Status StoreConsensusStore::compact_log_through(int64_t seq) {
  return with_durable_transaction(scope_dir_,
                                  {{"DELETE FROM lan_alloc_log WHERE seq <= ?1", {decimal(seq)}}});
}

namespace {

// Id 1 keeps a single snapshot, and the update does not compare sequences, so an older snapshot
// would overwrite a newer one. Both savers share this statement and therefore write the same row.
StatementEntry snapshot_upsert(const OrderedJson& state, int64_t last_included_seq,
                               int64_t last_included_term, int64_t created_at) {
  return {"INSERT INTO lan_raft_snapshot (id, last_included_seq, last_included_term, document, "
          "created_at)\n"
          "VALUES (1, ?1, ?2, ?3, ?4)\n"
          "ON CONFLICT(id) DO UPDATE SET\n"
          "last_included_seq = excluded.last_included_seq,\n"
          "last_included_term = excluded.last_included_term,\n"
          "document = excluded.document,\n"
          "created_at = excluded.created_at",
          {decimal(last_included_seq), decimal(last_included_term), state.dump(), decimal(created_at)}};
}

}  // namespace

// Leaves the log rows in place; `compact_log_through` removes them separately. A stop between the
// two is harmless to the readers, which prefer log rows while they exist.
Status StoreConsensusStore::save_snapshot(const OrderedJson& state, int64_t last_included_seq,
                                          int64_t last_included_term, int64_t created_at) {
  return with_durable_transaction(
      scope_dir_, {snapshot_upsert(state, last_included_seq, last_included_term, created_at)});
}

Status StoreConsensusStore::replace_log_with_snapshot(const OrderedJson& state, int64_t last_included_seq,
                                                      int64_t last_included_term, int64_t created_at) {
  // Rows past the snapshot go too: with a log through 50 and a snapshot through 45, the last and
  // the committed sequence both read 45 afterwards.
  return with_durable_transaction(
      scope_dir_, {snapshot_upsert(state, last_included_seq, last_included_term, created_at),
                   {"DELETE FROM lan_alloc_log", {}}});
}

RaftStateRow raft_state_or_zero(ConsensusStore& store) {
  return store.load_raft_state().value_or(RaftStateRow{});
}

int64_t committed_seq_or_zero(ConsensusStore& store) {
  return store.load_committed_seq().value_or(0);
}

}  // namespace pos
