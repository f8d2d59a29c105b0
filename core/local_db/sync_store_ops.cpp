#include "core/local_db/sync_store_ops.h"

#include <iostream>

#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/bound_statement.h"
#include "core/local_db/collection_tables.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/sync_bookkeeping.h"
#include "core/local_db/transaction.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr const char* kEntityHashUpsertSql =
    "INSERT INTO sync_entity_hashes (entity_key, fingerprint, payload, updated_at) VALUES (?1, "
    "?2, ?3, ?4)\n"
    "ON CONFLICT(entity_key) DO UPDATE SET fingerprint=excluded.fingerprint, "
    "payload=excluded.payload, updated_at=excluded.updated_at";

// Runs one prepared statement for every record of a list. The statement is prepared even for an
// empty list, so a missing table fails the call either way.
template <typename Record, typename Bind>
Status run_for_each(sqlite3* db, const std::string& sql, const std::vector<Record>& records,
                    Bind&& bind) {
  Result<sqlite3_stmt*> prepared = prepare_cached(db, sql);
  if (!prepared.ok()) return std::move(prepared).error();
  for (const Record& record : records) {
    Result<int64_t> ran = run_cached_statement(db, sql, bind(record));
    if (!ran.ok()) return std::move(ran).error();
  }
  return {};
}

Status record_in_transaction(sqlite3* db, const std::vector<OutboxStateUpdate>& states,
                             const std::vector<OutboxRetryUpdate>& retries,
                             const std::vector<EntityHashUpsert>& hashes) {
  int64_t now = now_unix_ms();
  Status ran = run_for_each(
      db,
      "UPDATE sync_outbox SET state = ?2, last_error = ?3, updated_at = ?4 WHERE change_id = ?1",
      states, [&](const OutboxStateUpdate& update) {
        return SqlValues{update.change_id, update.state, sql_text_or_null(update.last_error), now};
      });
  if (!ran.ok()) return ran;
  ran = run_for_each(
      db,
      "UPDATE sync_outbox SET attempts = ?2, last_error = ?3, next_attempt_at = ?4, updated_at = "
      "?5\n"
      "WHERE change_id = ?1",
      retries, [&](const OutboxRetryUpdate& update) {
        return SqlValues{update.change_id, update.attempts, sql_text_or_null(update.last_error),
                         update.next_attempt_at, now};
      });
  if (!ran.ok()) return ran;
  return run_for_each(db, kEntityHashUpsertSql, hashes, [&](const EntityHashUpsert& hash) {
    return SqlValues{hash.entity_key, hash.fingerprint, sql_text_or_null(hash.payload), now};
  });
}

Status as_status(Result<int64_t> ran) {
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

// The pulled row write, the removal of the entity's journal row and its new base, all or nothing:
// a half-written order would be worse than none, a local edit landing between the statements would
// lose its journal row and never be pushed, and a row kept without its base would let the next
// local edit overwrite the cloud's version unseen. A refused row is reported by the caller, not
// returned; a base the store refuses is the till's own failure and undoes the row.
Result<Status> write_pulled_row(sqlite3* db, const CollectionTable& collection,
                                std::string_view entity_id, const std::optional<Json>& entity,
                                const std::optional<EntityHashUpsert>& base) {
  Status opened = run_batch(db, "SAVEPOINT pulled_row;");
  if (!opened.ok()) return std::move(opened).error();
  Status written;
  if (!entity) {
    written = delete_collection_row(db, collection, entity_id);
  } else {
    Result<bool> existed = collection_row_exists(db, collection.table, entity_id);
    if (!existed.ok()) {
      (void)run_batch(db, "ROLLBACK TO pulled_row; RELEASE pulled_row;");
      return std::move(existed).error();
    }
    written = write_collection_row(db, collection, entity_id, *entity, *existed);
  }
  if (written.ok()) {
    Status journal = as_status(run_statement(
        db, "DELETE FROM sync_dirty_entities WHERE collection = ?1 AND entity_id = ?2",
        {std::string(collection.collection), std::string(entity_id)}));
    if (!journal.ok()) {
      (void)run_batch(db, "ROLLBACK TO pulled_row; RELEASE pulled_row;");
      return std::move(journal).error();
    }
    if (base) {
      if (Status stored = write_entity_base(db, *base); !stored.ok()) {
        (void)run_batch(db, "ROLLBACK TO pulled_row; RELEASE pulled_row;");
        return std::move(stored).error();
      }
    }
  }
  Status closed = written.ok() ? run_batch(db, "RELEASE pulled_row;")
                               : run_batch(db, "ROLLBACK TO pulled_row; RELEASE pulled_row;");
  if (!closed.ok()) return std::move(closed).error();
  return written;
}

// A failure of the store itself that passes (another connection holds the lock, the disk is
// full), not a refusal of the row's data.
bool is_passing_store_failure(const Error& error) {
  return is_store_busy(error) || store_refusal_status(error) == 507;
}

// `require_table`: a table this store's industry does not keep refuses the row instead of
// taking it silently.
Status apply_pulled_row(const fs::path& scope_dir, const CollectionTable& collection,
                        std::string_view entity_id, const std::optional<Json>& entity,
                        const std::optional<EntityHashUpsert>& base, bool require_table) {
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  Status applied = with_store_file(*store, [&](sqlite3* db) -> Status {
    if (require_table) {
      Result<bool> kept = table_exists(db, collection.table);
      if (!kept.ok()) return std::move(kept).error();
      if (!*kept) {
        std::string line = "Skipped " + std::string(collection.table) + " row '" +
                           std::string(entity_id) + "': this till keeps no such table";
        log_warn("sync", line);
        return Error{0, std::string(kPulledRowSkippedCode), line};
      }
    }
    Status off = run_batch(db, "PRAGMA foreign_keys = OFF;");
    if (!off.ok()) return off;
    Result<Status> written = write_pulled_row(db, collection, entity_id, entity, base);
    Status on = run_batch(db, "PRAGMA foreign_keys = ON;");
    if (!written.ok()) return std::move(written).error();
    if (!on.ok()) return on;
    if (!written->ok() && is_passing_store_failure(written->error())) {
      // A store that was busy or full refused nothing of the row: the pull stops here, keeps its
      // place and brings the change again, rather than passing over it for good.
      return written->error();
    }
    if (!written->ok()) {
      // The journal row stays, so the entity still reads as dirty and the sync engine retries
      // or surfaces it instead of losing the change.
      std::string line = "Skipped canonical " + std::string(collection.table) + " row '" +
                         std::string(entity_id) + "': " + written->error().message;
      std::cerr << "[local-db] " << line << "\n";
      log_warn("sync", line);
      return Error{0, std::string(kPulledRowSkippedCode), line};
    }
    return {};
  });
  if (applied.ok() && base) invalidate_document_scope(scope_dir, "sync.outbox");
  return applied;
}

}  // namespace

Status write_entity_base(sqlite3* db, const EntityHashUpsert& base) {
  return as_status(run_statement(
      db, kEntityHashUpsertSql,
      SqlValues{base.entity_key, base.fingerprint, sql_text_or_null(base.payload), now_unix_ms()}));
}

Status record_sync_push_results(const fs::path& scope_dir,
                                const std::vector<OutboxStateUpdate>& states,
                                const std::vector<OutboxRetryUpdate>& retries,
                                const std::vector<EntityHashUpsert>& hashes) {
  if (states.empty() && retries.empty() && hashes.empty()) return {};
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  Status recorded = with_store_file(*store, [&](sqlite3* db) {
    return in_transaction(db, TransactionKind::immediate, [&](sqlite3* held) {
      return record_in_transaction(held, states, retries, hashes);
    });
  });
  if (!recorded.ok()) return recorded;
  invalidate_document_scope(scope_dir, "sync.outbox");
  return {};
}

Result<Json> query_sync_outbox_slice(const fs::path& scope_dir,
                                     const std::vector<std::string>& entity_keys) {
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_file(*store, [&](sqlite3* db) { return read_sync_outbox_slice(db, entity_keys); });
}

Status merge_sync_outbox_slice(const fs::path& scope_dir, const std::optional<Json>& slice,
                               const std::vector<StatementEntry>& statements) {
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_file(*store, [&](sqlite3* db) {
    return in_transaction(db, TransactionKind::immediate, [&](sqlite3* held) -> Status {
      if (slice) {
        if (Status persisted = persist_sync_outbox_document(held, *slice); !persisted.ok()) {
          return persisted;
        }
      }
      for (const StatementEntry& statement : statements) {
        Result<int64_t> ran = execute_on(held, statement.sql, statement.params);
        if (!ran.ok()) return std::move(ran).error();
      }
      return {};
    });
  });
}

Status apply_pulled_changes_tx(const fs::path& scope_dir, std::string_view collection_key,
                               std::string_view entity_id, const std::optional<Json>& entity,
                               const std::optional<EntityHashUpsert>& base) {
  const CollectionTable* collection = find_collection_table(collection_key);
  if (collection == nullptr) {
    return fail("unsupported canonical field: " + std::string(collection_key));
  }
  return apply_pulled_row(scope_dir, *collection, entity_id, entity, base, false);
}

Status apply_pulled_table_change_tx(const fs::path& scope_dir, std::string_view collection_key,
                                    std::string_view table, std::string_view entity_id,
                                    const std::optional<Json>& entity,
                                    const std::optional<EntityHashUpsert>& base) {
  return apply_pulled_row(scope_dir, CollectionTable{collection_key, table, {}}, entity_id, entity,
                          base, true);
}

Result<bool> is_entity_dirty(const fs::path& scope_dir, std::string_view collection_key,
                             std::string_view entity_id) {
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_file(*store, [&](sqlite3* db) -> Result<bool> {
    Result<std::optional<int64_t>> answer = query_single_integer(
        db,
        "SELECT EXISTS(SELECT 1 FROM sync_dirty_entities WHERE collection = ?1 AND entity_id = "
        "?2)",
        {std::string(collection_key), std::string(entity_id)});
    if (!answer.ok()) return std::move(answer).error();
    return answer->value_or(0) != 0;
  });
}

}  // namespace pos
