/*
 * Writes a batch of pulled cloud changes into the local store and keeps the outbox book of pending
 * changes, fingerprints and bases in step. The book's slice for the batch is loaded first, each
 * change is then applied, held back or turned into a conflict, and replica records follow in a
 * second pass. Each row is stored together with its new base, while the slice is saved once, at
 * the very end. A refusal of one change's data lets the batch go on; another store error ends it.
 */
#include "core/sync/pull_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/customer_schema.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/sync_store_ops.h"
#include "core/sync/change_identity.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/sync_entities.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

constexpr std::string_view kReviewNote =
    "Cloud has a different version than this register. Review and choose which version to keep.";

// Changes of these types are applied without asking whether the till has a local change of the
// same entity.
bool is_exempt(std::string_view entity_type) {
  return entity_type == "auditLog" || entity_type == "fiscalExchange" || entity_type == "flaggedOversell" ||
         entity_type == "giftCardTransaction";
}

// The table a replica record of the record engine is deleted from; none for other collections.
std::optional<std::string_view> replica_table(std::string_view collection) {
  if (collection == "payments") return "payments";
  if (collection == "fbrInvoices") return "fbr_invoices";
  if (collection == "paymentProviders") return "payment_providers";
  if (collection == "paymentSettlementBatches") return "payment_settlement_batches";
  if (collection == "paymentReconciliationLines") return "payment_reconciliation_lines";
  return std::nullopt;
}

std::optional<std::string_view> synced_table(std::string_view entity_type) {
  for (const SyncedEntity& entity : synced_entities()) {
    if (entity.entity_type == entity_type) return entity.table;
  }
  return std::nullopt;
}

bool is_delete(const SyncPulledChange& change) { return change.operation == "delete"; }

std::string entity_key(const SyncPulledChange& change) { return change.entity_type + ":" + change.entity_id; }

// A refusal of the change's own data, which ends only that change.
bool is_data_refusal(const Error& error) {
  if (error.code == kPulledRowSkippedCode) return true;
  const uint16_t status = store_refusal_status(error);
  // Another status is taken as trouble with the store rather than with this change, and the
  // callers then end the whole batch.
  return status == 400 || status == 409;
}

Json conflict_entry(const SyncPulledChange& change, std::string resolution, std::string message) {
  // Pulling the same change again gives the same id, so store_conflicts can replace its entry
  // instead of adding another. Change id c9 gives pull-conflict:c9; without one, entity p1 of type
  // product at sequence 4 gives pull-conflict:product:p1:4, a missing sequence counting as 0.
  const std::string conflict_id =
      change.change_id ? "pull-conflict:" + *change.change_id
                       : fmt::format("pull-conflict:{}:{}:{}", change.entity_type, change.entity_id,
                                     change.branch_sequence.value_or(0));
  return Json{{"cloudPayload", change.payload},
              {"conflictId", conflict_id},
              {"createdAt", now_iso8601()},
              {"entityId", change.entity_id},
              {"entityKey", entity_key(change)},
              {"entityType", change.entity_type},
              {"incomingOperation", change.operation},
              {"incomingTerminalId", change.terminal_id.value_or("cloud")},
              {"localPayload", nullptr},
              {"message", std::move(message)},
              {"resolution", std::move(resolution)},
              {"reviewNote", kReviewNote},
              {"reviewed", false},
              {"status", "needs_review"}};
}

Json unsupported_entry(const SyncPulledChange& change) {
  return conflict_entry(change, "unsupported_cloud_entity", "Cloud and local versions differ");
}

Json failed_entry(const SyncPulledChange& change, const std::string& store_text) {
  log_warn("sync", fmt::format("pulled {} could not be applied: {}", entity_key(change), store_text));
  return conflict_entry(change, "apply_failed", store_text);
}

// Puts the new conflicts in front of the stored ones and cuts the list at its end, so the entries
// furthest back go first. A stored entry whose id comes in again gives way to the new one, which
// starts unreviewed; stored entries without a text id are dropped.
Status store_conflicts(const std::filesystem::path& scope_dir, const std::vector<Json>& fresh) {
  return update_sync_last_status(scope_dir, [&](Json& status) {
    std::set<std::string> fresh_ids;
    Json list = Json::array();
    for (const Json& entry : fresh) {
      const std::string id = entry["conflictId"].get<std::string>();
      // Of two new entries with the same id the first is kept.
      if (!fresh_ids.insert(id).second) continue;
      list.push_back(entry);
    }
    if (auto stored = status.find("recentConflicts"); stored != status.end() && stored->is_array()) {
      for (const Json& entry : *stored) {
        if (!entry.is_object()) continue;
        auto id = entry.find("conflictId");
        if (id == entry.end() || !id->is_string() || fresh_ids.contains(id->get<std::string>())) continue;
        list.push_back(entry);
      }
    }
    if (list.size() > kRecentConflictsKept) list.erase(list.begin() + kRecentConflictsKept, list.end());
    // Counted after the cut, so the number matches the list that is stored. An entry counts as
    // reviewed only when its flag is the boolean true.
    int64_t unreviewed = 0;
    for (const Json& entry : list) {
      auto reviewed = entry.find("reviewed");
      if (reviewed == entry.end() || *reviewed != Json(true)) ++unreviewed;
    }
    status["recentConflicts"] = std::move(list);
    status["unreviewedConflictCount"] = unreviewed;
  });
}

// The entity's acknowledged base after the change: stored with its row, in the row's own
// transaction.
EntityHashUpsert base_after(const SyncPulledChange& change, const Json& record) {
  // The fingerprint is taken over the payload as the cloud sent it, whereas the base text below is
  // the record with its id filled in. A delete has no base text, which is why the payload stays
  // empty then.
  const Json change_object{{"entityId", change.entity_id},
                           {"entityType", change.entity_type},
                           {"operation", change.operation},
                           {"payload", change.payload}};
  std::optional<std::string> payload;
  if (!is_delete(change)) payload = record.dump();
  return EntityHashUpsert{entity_key(change), change_fingerprint(change_object), std::move(payload)};
}

// The change settles the entity's pending entries and becomes its acknowledged base in the book
// (the store has it already, from the row's write).
void book_applied(SyncOutboxState& outbox, const SyncPulledChange& change, const EntityHashUpsert& base,
                  const Json& record) {
  const std::string& key = base.entity_key;
  // The ids must be noted before the entries are erased below: pending changes c1 and c2 of the
  // entity both become "superseded". An entry without a change id is erased too, but there is
  // nothing to report for it.
  for (const SyncPendingChange& pending : outbox.pending) {
    if (pending.entity_key == key && !pending.change_id.empty()) {
      outbox.resolved.push_back({pending.change_id, "superseded", std::nullopt});
    }
  }
  std::erase_if(outbox.pending, [&](const SyncPendingChange& pending) { return pending.entity_key == key; });
  outbox.entity_hashes[key] = base.fingerprint;
  // After a delete the fingerprint stays in the book while the base goes, matching what base_after
  // gives the store.
  if (is_delete(change)) {
    outbox.entity_bases.erase(key);
  } else {
    outbox.entity_bases[key] = record;
  }
}

// Whether a local change of the entity keeps the cloud's version out.
bool held_back_by_local_change(const ApiState& state, const SyncOutboxState& outbox, std::string_view collection,
                               const SyncPulledChange& change) {
  const std::string key = entity_key(change);
  bool local = std::any_of(outbox.pending.begin(), outbox.pending.end(),
                           [&](const SyncPendingChange& pending) { return pending.entity_key == key; });
  if (!local) {
    // Asked only when the slice has no pending entry, to catch a local edit that is marked in the
    // store alone.
    Result<bool> dirty = is_entity_dirty(state.data_dir, collection, change.entity_id);
    local = dirty.ok() && *dirty;
  }
  if (!local) return false;
  // A local change alone does not keep the cloud out: when the stored row already equals the
  // cloud's record, the change goes through and book_applied settles the pending entries. If no
  // row is loaded, the two count as different.
  std::optional<Json> current = load_entity_row(state.data_dir, key);
  // Compact text with members in byte order, as the fingerprint is written.
  return !current || current->dump() != cloud_record_from_change(change).dump();
}

// A replica record waiting for the second pass. The pointer leads into the caller's list of
// changes, so an item must not outlive that call; collection and record are its own copies.
struct DeferredRecord {
  const SyncPulledChange* change;
  std::string collection;
  Json record;
};

}  // namespace

// The result is an object with a text "id" in each case. For entity p1, {"name":"A"} becomes
// {"id":"p1","name":"A"}, a numeric id is replaced by "p1", and a payload that is no object gives
// just {"id":"p1"}.
Json cloud_record_from_change(const SyncPulledChange& change) {
  if (change.payload.is_object()) {
    auto id = change.payload.find("id");
    if (id != change.payload.end() && id->is_string()) return change.payload;
    Json record = change.payload;
    record["id"] = change.entity_id;
    return record;
  }
  return Json{{"id", change.entity_id}};
}

Status apply_one_pulled_change(const std::filesystem::path& scope_dir, std::string_view collection,
                               const SyncPulledChange& change, const std::optional<EntityHashUpsert>& base) {
  // Left empty for a delete; both writers below get the deletion in this form.
  std::optional<Json> record;
  if (!is_delete(change)) record = cloud_record_from_change(change);
  Status canonical = apply_pulled_changes_tx(scope_dir, collection, change.entity_id, record, base);
  // Only a refusal whose text starts with these words leads on to the table write; success and
  // other errors return at once. The test depends on the wording, so changing that message where
  // it is made would cut off the second way.
  if (canonical.ok() || canonical.error().message.rfind("unsupported canonical field", 0) != 0) return canonical;
  // Direct and pull-only collections are written as the one row of their table.
  std::optional<std::string_view> table = synced_table(change.entity_type);
  // An entity type without a table of its own keeps the first refusal as its answer.
  if (!table) return canonical;
  return apply_pulled_table_change_tx(scope_dir, collection, *table, change.entity_id, record, base);
}

// Returns how many changes were written, not how many came in: of five changes with one held back
// and one in conflict, the result is 3.
Result<int64_t> apply_pulled_changes(const ApiState& state, const std::vector<SyncPulledChange>& changes) {
  if (changes.empty()) return int64_t{0};
  std::vector<std::string> keys;
  keys.reserve(changes.size());
  for (const SyncPulledChange& change : changes) keys.push_back(entity_key(change));
  // Holds only the entities of this batch, which is enough because the checks and updates below
  // look up entries by the key of a change in it.
  Result<SyncOutboxState> slice = load_sync_outbox_slice(state.data_dir, keys);
  if (!slice.ok()) return std::move(slice).error();
  SyncOutboxState& outbox = *slice;
  // A till adds the customers' `name` column with its own first customer write; a customer pulled
  // before that would lose its name and differ from the same customer on the till that made it.
  const bool customers_pulled = std::any_of(changes.begin(), changes.end(), [](const SyncPulledChange& change) {
    std::optional<ScopedCollection> scoped = entity_type_collection(change.entity_type);
    return scoped && scoped->collection == "customers";
  });
  if (customers_pulled) {
    if (Status ready = ensure_customer_schema(state.data_dir); !ready.ok()) return std::move(ready).error();
  }
  std::vector<Json> conflicts;
  std::vector<DeferredRecord> deferred;
  bool catalog_touched = false;
  bool auth_touched = false;
  int64_t applied = 0;

  for (const SyncPulledChange& change : changes) {
    std::optional<ScopedCollection> scoped = entity_type_collection(change.entity_type);
    if (!scoped) {
      conflicts.push_back(unsupported_entry(change));
      continue;
    }
    const std::string collection(scoped->collection);
    // A change held back leaves no conflict entry and is not counted; the till's pending entries
    // and base stay as they are.
    if (!is_exempt(change.entity_type) && held_back_by_local_change(state, outbox, collection, change)) continue;
    const Json record = cloud_record_from_change(change);
    std::optional<std::string_view> replica = scoped->scope == "syncReplica" ? replica_table(collection) : std::nullopt;
    // Replica deletes are carried out in this loop, but replica records to be written wait until
    // the other rows of the batch are in the store.
    if (replica && !is_delete(change)) {
      deferred.push_back({&change, collection, record});
      continue;
    }
    const EntityHashUpsert base = base_after(change, record);
    Status written;
    if (replica) {
      written =
          apply_pulled_table_change_tx(state.data_dir, collection, *replica, change.entity_id, std::nullopt, base);
    } else {
      written = apply_one_pulled_change(state.data_dir, collection, change, base);
    }
    if (!written.ok()) {
      // Ends the call before the slice is saved. Rows written so far stay in the store, each with
      // the base that went in beside it.
      if (!is_data_refusal(written.error())) return std::move(written).error();
      conflicts.push_back(failed_entry(change, written.error().message));
      continue;
    }
    // Remembers which document scopes went stale; a replica row touches neither of them.
    if (scoped->scope == "auth") {
      auth_touched = true;
    } else if (scoped->scope != "syncReplica") {
      catalog_touched = true;
    }
    book_applied(outbox, change, base, record);
    ++applied;
  }

  // Done once for the whole batch instead of after each row, and before the deferred records are
  // written.
  if (catalog_touched) invalidate_document_scope(state.data_dir, "catalog");
  if (auth_touched) invalidate_document_scope(state.data_dir, "auth");

  for (const DeferredRecord& item : deferred) {
    const EntityHashUpsert base = base_after(*item.change, item.record);
    // Without a sync runtime or a writer step the record gets an error of status 400, one of those
    // is_data_refusal ascribes to the single change, so it is meant to end as a conflict entry and
    // not to stop the batch.
    Status written = state.sync != nullptr && state.sync->steps.write_replica_record
                         ? state.sync->steps.write_replica_record(state, item.collection, item.record, base)
                         : Status(Error{400, {}, item.collection + " records cannot be written by this till"});
    if (!written.ok()) {
      if (!is_data_refusal(written.error())) return std::move(written).error();
      const Json& id = item.record["id"];
      log_info("sync", fmt::format("skipped relational materialization for {} {}: {}", item.collection,
                                   id.is_string() ? id.get<std::string>() : "?", written.error().message));
      conflicts.push_back(failed_entry(*item.change, written.error().message));
      continue;
    }
    // Reached only after the write succeeded, so a refused record leaves its entity's pending
    // entries and base alone.
    book_applied(outbox, *item.change, base, item.record);
    ++applied;
  }

  // Stored before the slice: if the conflicts cannot be kept, the call fails and the book is not
  // saved as though the batch had been dealt with.
  if (!conflicts.empty()) {
    Status stored = store_conflicts(state.data_dir, conflicts);
    if (!stored.ok()) return std::move(stored).error();
  }
  Status saved = save_sync_outbox_slice(state.data_dir, &outbox);
  if (!saved.ok()) return std::move(saved).error();
  return applied;
}

}  // namespace pos
