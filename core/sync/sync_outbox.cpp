/*
 * Converts the book of outgoing changes between structs and JSON and passes it to the local store,
 * either whole as a document or as a slice for chosen entities. Every write adds a push rank to
 * the pending entries, while reads go through the strict record reader. A push answer is folded in
 * by loading the slice of the accepted entities, building a smaller state of what was settled,
 * merging that back and then adding the branch sequences to the pull cursor. The summary and the
 * id listing query the tables directly, so they need not load the whole book.
 */
#include "core/sync/sync_outbox.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/sync_store_ops.h"
#include "core/sync/strict_record.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_ordering.h"

namespace pos {
namespace {

constexpr std::string_view kOutboxKey = "sync.outbox";
constexpr std::string_view kPullCursorKey = "sync.pullCursor";
constexpr size_t kOwnSequenceLimit = 2000;
// Rows per query in pending_change_ids, where a page shorter than this ends the loop.
constexpr int64_t kIdPage = 500;

// Absent text is written as an explicit null, so the member is present either way.
OrderedJson optional_text_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// "product" and "7" give "product:7". apply_push_results compares the result with the keys of the
// book's entries, so both must be built the same way.
std::string entity_key_of(std::string_view entity_type, std::string_view entity_id) {
  std::string key(entity_type);
  key += ':';
  key += entity_id;
  return key;
}

// The book as its tables take it: each pending entry with its push order, by which the first
// changes due are read off the outbox's index.
Json persisted_outbox_json(const SyncOutboxState& state) {
  Json out(sync_outbox_state_json(state));
  Json& pending = out["pending"];
  // Index i names the same entry in both lists because sync_outbox_state_json writes pending in
  // vector order; any reordering there would put ranks on the wrong entries.
  for (size_t i = 0; i < state.pending.size(); ++i) {
    pending[i]["pushRank"] = pending_change_rank(state.pending[i]);
  }
  return out;
}

}  // namespace

// The reads carry on after a bad member, and only finish gives the outcome. The member names must
// match those sync_pending_change_json writes, or a saved entry no longer reads back.
Result<SyncPendingChange> read_sync_pending_change(const Json& value) {
  StrictRecord in(value, "SyncPendingChange");
  SyncPendingChange out;
  in.integer("sequence", out.sequence);
  in.text("entityKey", out.entity_key);
  in.text("fingerprint", out.fingerprint);
  in.any("change", out.change);
  in.text_or_empty("changeId", out.change_id);
  in.integer_or_zero("attempts", out.attempts);
  in.optional_text("lastError", out.last_error);
  in.integer_or_zero("nextAttemptAt", out.next_attempt_at);
  return in.finish(std::move(out));
}

Result<SyncResolvedChange> read_sync_resolved_change(const Json& value) {
  StrictRecord in(value, "SyncResolvedChange");
  SyncResolvedChange out;
  in.text("changeId", out.change_id);
  in.text("state", out.state);
  in.optional_text("lastError", out.last_error);
  return in.finish(std::move(out));
}

Result<SyncOutboxState> read_sync_outbox_state(const Json& value) {
  StrictRecord in(value, "SyncOutboxState");
  SyncOutboxState out;
  in.integer("nextSequence", out.next_sequence);
  if (const Json* hashes = in.member("entityHashes", true)) {
    if (!hashes->is_object()) {
      in.refuse("entityHashes", "a map");
    } else {
      // Fingerprints must be strings, and copying stops at the first that is not. Bases below take
      // any JSON value, since a base is the payload of a record.
      for (const auto& [key, hash] : hashes->items()) {
        if (!hash.is_string()) {
          in.refuse("entityHashes", "a map of strings");
          break;
        }
        out.entity_hashes.emplace(key, hash.get<std::string>());
      }
    }
  }
  if (const Json* bases = in.member("entityBases", false)) {
    if (!bases->is_object()) {
      in.refuse("entityBases", "a map");
    } else {
      for (const auto& [key, base] : bases->items()) out.entity_bases.emplace(key, base);
    }
  }
  in.records("pending", out.pending, true, read_sync_pending_change);
  in.records("resolved", out.resolved, false, read_sync_resolved_change);
  return in.finish(std::move(out));
}

OrderedJson sync_pending_change_json(const SyncPendingChange& change) {
  OrderedJson out = OrderedJson::object();
  out["sequence"] = change.sequence;
  out["entityKey"] = change.entity_key;
  out["fingerprint"] = change.fingerprint;
  out["change"] = OrderedJson(change.change);
  out["changeId"] = change.change_id;
  out["attempts"] = change.attempts;
  out["lastError"] = optional_text_json(change.last_error);
  out["nextAttemptAt"] = change.next_attempt_at;
  return out;
}

OrderedJson sync_resolved_change_json(const SyncResolvedChange& change) {
  OrderedJson out = OrderedJson::object();
  out["changeId"] = change.change_id;
  out["state"] = change.state;
  out["lastError"] = optional_text_json(change.last_error);
  return out;
}

OrderedJson sync_outbox_state_json(const SyncOutboxState& state) {
  OrderedJson out = OrderedJson::object();
  out["nextSequence"] = state.next_sequence;
  OrderedJson hashes = OrderedJson::object();
  for (const auto& [key, hash] : state.entity_hashes) hashes[key] = hash;
  out["entityHashes"] = std::move(hashes);
  OrderedJson bases = OrderedJson::object();
  for (const auto& [key, base] : state.entity_bases) bases[key] = OrderedJson(base);
  out["entityBases"] = std::move(bases);
  OrderedJson pending = OrderedJson::array();
  for (const SyncPendingChange& change : state.pending) {
    pending.push_back(sync_pending_change_json(change));
  }
  out["pending"] = std::move(pending);
  OrderedJson resolved = OrderedJson::array();
  for (const SyncResolvedChange& change : state.resolved) {
    resolved.push_back(sync_resolved_change_json(change));
  }
  out["resolved"] = std::move(resolved);
  return out;
}

SyncOutboxState load_sync_outbox_state(const std::filesystem::path& scope_dir) {
  auto stored = read_document(scope_dir, kOutboxKey);
  // Both layers are tested before `**stored` unwraps them: the Result for a failed read, the
  // optional for a document that does not exist.
  if (!stored.ok() || !stored->has_value()) return {};
  auto state = read_sync_outbox_state(**stored);
  if (!state.ok()) return {};
  return std::move(state).value();
}

Status save_sync_outbox_state(const std::filesystem::path& scope_dir,
                              const SyncOutboxState& state) {
  return write_document(scope_dir, kOutboxKey, persisted_outbox_json(state));
}

Result<SyncOutboxState> load_sync_outbox_slice(const std::filesystem::path& scope_dir,
                                               const std::vector<std::string>& entity_keys) {
  Result<Json> stored = query_sync_outbox_slice(scope_dir, entity_keys);
  if (!stored.ok()) return std::move(stored).error();
  // The store hands the slice back in the document's own JSON shape, so one strict reader serves
  // both.
  return read_sync_outbox_state(*stored);
}

Status save_sync_outbox_slice(const std::filesystem::path& scope_dir, const SyncOutboxState* slice,
                              const std::vector<StatementEntry>& statements) {
  // An empty optional stands for "no slice", which the merge can tell from a slice that holds no
  // entries.
  std::optional<Json> persisted;
  if (slice != nullptr) persisted = persisted_outbox_json(*slice);
  return merge_sync_outbox_slice(scope_dir, persisted, statements);
}

namespace {

// The record's name as the Sync screen's event names it: the first of the record's name members
// that holds text other than blanks.
std::string record_name_sql() {
  // json_extract raises an error on malformed JSON, which would fail the whole query; the
  // json_valid test gives such a row a NULL name instead.
  std::string sql = "CASE WHEN json_valid(payload) THEN COALESCE(";
  const char* sep = "";
  // The keys are spliced into the SQL unescaped, so they must stay plain constant names. SQLite's
  // COALESCE also needs at least two arguments, so the list must not shrink to one.
  for (const char* key : kSyncRecordNameKeys) {
    const std::string at = std::string("json_extract(payload, '$.payload.") + key + "')";
    sql += sep;
    // A CASE without ELSE gives NULL, which sends COALESCE on to the next key: a name of two
    // spaces and a title "Tea" give "Tea". The type test skips numbers and objects. Trimming
    // spaces and tabs serves only the test; the text is returned untrimmed.
    sql += "CASE WHEN json_type(payload, '$.payload." + std::string(key) + "') = 'text' AND TRIM(" +
           at + ", ' ' || char(9)) <> '' THEN " + at + " END";
    sep = ", ";
  }
  return sql + ") END";
}

}  // namespace

// Joins three queries: ranked entries, older unranked ones and the fingerprints. The next
// sequence, change ids, attempts, bases and the entries' own fingerprints keep their defaults, so
// the result is for display and must not be saved as the book.
Result<SyncOutboxState> load_sync_outbox_summary(const std::filesystem::path& scope_dir,
                                                 size_t hash_keys) {
  // A ranked entry was queued by this till's collection, whose change names the entity of its key;
  // every rank is positive and a delete's negated. Older entries are read whole.
  // Of a ranked change's payload only the record's name is read, which the Sync screen shows.
  Result<std::vector<Json>> ranked = query_rows_json(
      scope_dir,
      "SELECT sequence, entity_key AS entityKey, push_rank AS rank, " + record_name_sql() +
          " AS recordName FROM sync_outbox WHERE state = 'pending' AND push_rank IS NOT NULL",
      {});
  if (!ranked.ok()) return std::move(ranked).error();
  Result<std::vector<Json>> unranked = query_rows_json(
      scope_dir,
      "SELECT sequence, entity_key AS entityKey, payload FROM sync_outbox "
      "WHERE state = 'pending' AND push_rank IS NULL",
      {});
  if (!unranked.ok()) return std::move(unranked).error();
  // The inner LIMIT picks by recency, the outer one by key. With 30 matching entities and
  // hash_keys 10, the ten lowest keys come back, not the ten latest.
  Result<std::vector<Json>> hashes = query_rows_json(
      scope_dir,
      "SELECT entity_key AS entityKey, fingerprint FROM sync_entity_hashes WHERE entity_key IN "
      "(SELECT entity_key FROM sync_outbox WHERE state = 'pending') OR entity_key IN "
      "(SELECT entity_key FROM sync_entity_hashes ORDER BY updated_at DESC LIMIT 25) "
      "ORDER BY entity_key LIMIT ?1",
      {std::to_string(hash_keys)});
  if (!hashes.ok()) return std::move(hashes).error();

  SyncOutboxState summary;
  summary.pending.reserve(ranked->size() + unranked->size());
  for (const Json& row : *ranked) {
    SyncPendingChange entry;
    entry.sequence = json_field_i64(row, "sequence").value_or(0);
    entry.entity_key = std::string(json_field_str(row, "entityKey").value_or(""));
    const auto [entity_type, entity_id] = split_entity_key(entry.entity_key);
    // Only the sign matters here: rank -4 gives "delete", 4 gives "upsert".
    const bool deleted = json_field_i64(row, "rank").value_or(0) < 0;
    entry.change = Json{{"entityId", entity_id},
                        {"entityType", entity_type},
                        {"operation", deleted ? "delete" : "upsert"}};
    // The text found is stored under "name" whichever member it came from, so readers of the
    // summary look in one place. Without a name the change has no payload at all.
    if (auto name = json_field_str(row, "recordName")) {
      entry.change["payload"] = Json{{"name", std::string(*name)}};
    }
    summary.pending.push_back(std::move(entry));
  }
  for (const Json& row : *unranked) {
    SyncPendingChange entry;
    entry.sequence = json_field_i64(row, "sequence").value_or(0);
    entry.entity_key = std::string(json_field_str(row, "entityKey").value_or(""));
    const Json& payload = row["payload"];
    // With exceptions turned off, unparsable text comes back as a discarded value. That is not an
    // object, so the check below makes it an empty one and the entry still appears in the list.
    entry.change = payload.is_string() ? Json::parse(payload.get<std::string>(), nullptr, false)
                                       : Json::object();
    if (!entry.change.is_object()) entry.change = Json::object();
    summary.pending.push_back(std::move(entry));
  }
  // The two lists were appended one after the other, so the order across them is restored here:
  // ranked 5 and 9 with unranked 7 become 5, 7, 9.
  std::stable_sort(summary.pending.begin(), summary.pending.end(),
                   [](const SyncPendingChange& a, const SyncPendingChange& b) {
                     return a.sequence < b.sequence;
                   });
  for (const Json& row : *hashes) {
    summary.entity_hashes.emplace(std::string(json_field_str(row, "entityKey").value_or("")),
                                  std::string(json_field_str(row, "fingerprint").value_or("")));
  }
  return summary;
}

Result<std::vector<std::string>> pending_change_ids(
    const std::filesystem::path& scope_dir, size_t limit,
    const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::string> ids;
  // Paging goes by the last sequence seen instead of an offset, starting from the lowest possible
  // value. It relies on pending rows having distinct sequences, because a second row with the same
  // one could fall between two pages. A limit of 0 returns an empty list without a query.
  int64_t after = std::numeric_limits<int64_t>::min();
  while (ids.size() < limit) {
    Result<std::vector<Json>> page = query_rows_json(
        scope_dir,
        "SELECT change_id AS changeId, sequence FROM sync_outbox WHERE state = 'pending' AND "
        "sequence > ?1 ORDER BY sequence LIMIT ?2",
        {std::to_string(after), std::to_string(kIdPage)});
    if (!page.ok()) return std::move(page).error();
    for (const Json& row : *page) {
      // The next page starts after this row: a row without its sequence would repeat the page.
      const std::optional<int64_t> sequence = json_field_i64(row, "sequence");
      if (!sequence) return fail("a pending sync change has no sequence");
      const std::optional<std::string_view> id = json_field_str(row, "changeId");
      // The limit is tested again because the list can fill in the middle of a page; `wanted` is
      // then no longer called. Rows it turns down still move `after` forward.
      if (id && ids.size() < limit && wanted(std::string(*id))) ids.emplace_back(*id);
      after = *sequence;
    }
    // A short page is the last: 1,200 pending rows come as 500, 500 and 200, and the third ends
    // the loop. Exactly 500 rows take a second, empty page.
    if (page->size() < static_cast<size_t>(kIdPage)) break;
  }
  return ids;
}

Result<bool> has_pending_changes(const std::filesystem::path& scope_dir) {
  Result<std::vector<Json>> found = query_rows_json(
      scope_dir, "SELECT 1 AS found FROM sync_outbox WHERE state = 'pending' LIMIT 1", {});
  if (!found.ok()) return std::move(found).error();
  return !found->empty();
}

Status apply_push_results(const std::filesystem::path& scope_dir,
                          std::span<const SyncPushAccepted> accepted,
                          std::span<const Json> sent_changes) {
  // Without accepted entities neither the book nor the pull cursor is touched.
  if (accepted.empty()) return {};
  // A set, so an entity accepted twice is loaded once.
  std::set<std::string> accepted_keys;
  for (const SyncPushAccepted& entry : accepted) {
    accepted_keys.insert(entity_key_of(entry.entity_type, entry.entity_id));
  }
  std::map<std::string, Json> sent_payloads;
  for (const Json& change : sent_changes) {
    if (!change.is_object()) continue;
    const auto type = change.find("entityType");
    const auto id = change.find("entityId");
    const auto payload = change.find("payload");
    // A change without an object payload is left out, as a delete may be; its entity then falls
    // back to the stored base below.
    if (type == change.end() || !type->is_string() || id == change.end() || !id->is_string() ||
        payload == change.end() || !payload->is_object()) {
      continue;
    }
    // If one entity was sent twice, the later payload replaces the earlier one.
    sent_payloads[entity_key_of(type->get<std::string>(), id->get<std::string>())] = *payload;
  }

  Result<SyncOutboxState> loaded = load_sync_outbox_slice(
      scope_dir, std::vector<std::string>(accepted_keys.begin(), accepted_keys.end()));
  if (!loaded.ok()) return std::move(loaded).error();
  SyncOutboxState& slice = *loaded;
  // Only what the answer settles is written back: the fingerprints and bases of the accepted
  // entities with pending entries, and those entries as acknowledged.
  SyncOutboxState settled;
  // The merge writes the slice's next sequence, so it has to be carried over; left alone it would
  // be 0.
  settled.next_sequence = slice.next_sequence;
  // Entries are matched by entity key, not by change id. They come in sequence order, so where an
  // entity has several, the fingerprint of the highest sequence remains.
  for (SyncPendingChange& entry : slice.pending) {
    settled.entity_hashes[entry.entity_key] = entry.fingerprint;
    // The payload just sent becomes the base. Failing that, the stored base is repeated, because
    // the merge clears the base of a fingerprint that comes without one.
    if (const auto sent = sent_payloads.find(entry.entity_key); sent != sent_payloads.end()) {
      settled.entity_bases[entry.entity_key] = sent->second;
    } else if (const auto base = slice.entity_bases.find(entry.entity_key);
               base != slice.entity_bases.end()) {
      settled.entity_bases[entry.entity_key] = base->second;
    }
    // Settled changes are named by change id, so an entry without one contributes only its
    // fingerprint and base.
    if (!entry.change_id.empty()) {
      settled.resolved.push_back(SyncResolvedChange{entry.change_id, "acked", std::nullopt});
    }
  }
  // The book goes first: if this write fails, the function returns before the pull cursor is
  // changed.
  if (Status saved = save_sync_outbox_slice(scope_dir, &settled); !saved.ok()) return saved;

  std::vector<int64_t> sequences;
  for (const SyncPushAccepted& entry : accepted) {
    // An accepted entity without a branch sequence is settled all the same but adds nothing to the
    // cursor.
    if (entry.branch_sequence) sequences.push_back(*entry.branch_sequence);
  }
  return record_own_sequences(scope_dir, sequences);
}

Status record_own_sequences(const std::filesystem::path& scope_dir,
                            std::span<const int64_t> sequences) {
  if (sequences.empty()) return {};
  // Starts from the stored cursor, because the whole document is written back and its other
  // members must survive.
  Json cursor = Json::object();
  if (auto stored = read_document(scope_dir, kPullCursorKey);
      stored.ok() && stored->has_value() && (*stored)->is_object()) {
    cursor = std::move(**stored);
  }
  std::vector<int64_t> own;
  if (const auto stored_own = cursor.find("ownSequences");
      stored_own != cursor.end() && stored_own->is_array()) {
    for (const Json& value : *stored_own) {
      if (const std::optional<int64_t> number = strict_integer(value)) own.push_back(*number);
    }
  }
  own.insert(own.end(), sequences.begin(), sequences.end());
  // std::unique removes only neighbouring duplicates, so the sort has to come first. It also puts
  // the largest values at the end, which the trim below relies on.
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  if (own.size() > kOwnSequenceLimit) {
    // Drops the smallest surplus: of 2,003 distinct sequences the first 3 go and the 2,000 largest
    // stay.
    own.erase(own.begin(), own.end() - static_cast<std::ptrdiff_t>(kOwnSequenceLimit));
  }
  cursor["ownSequences"] = own;
  return write_document(scope_dir, kPullCursorKey, cursor);
}

}  // namespace pos
