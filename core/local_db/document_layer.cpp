#include "core/local_db/document_layer.h"

#include <system_error>

#include "core/local_db/collection_documents.h"
#include "core/local_db/collection_tables.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/document_cache.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/state_documents.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/transaction.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

std::string cache_key_for(const fs::path& store_file, std::string_view key) {
  return document_cache_key(store_key_text(store_file), key);
}

Result<std::optional<Json>> load_from_tables(const fs::path& store_file, std::string_view key) {
  if (is_canonical_document_key(key)) {
    Result<Json> assembled = assemble_canonical_document(store_file, key);
    if (!assembled.ok()) return std::move(assembled).error();
    return std::optional<Json>(std::move(*assembled));
  }
  if (!is_state_key(key)) return std::optional<Json>();
  return with_store_file(store_file,
                         [&](sqlite3* db) { return reconstruct_state_document(db, key); });
}

Status write_in_transaction(sqlite3* db, std::string_view key,
                            const std::optional<Json>& previous, const Json& document) {
  Status ran = run_batch(db, "PRAGMA foreign_keys = ON;");
  if (!ran.ok()) return ran;
  return in_transaction(db, TransactionKind::immediate, [&](sqlite3* held) -> Status {
    // Foreign keys are checked at COMMIT, so the rows of one document may be written in any order.
    Status deferred = run_batch(held, "PRAGMA defer_foreign_keys = ON;");
    if (!deferred.ok()) return deferred;
    return is_canonical_document_key(key) ? write_canonical_document(held, key, previous, document)
                                          : persist_state_document(held, key, document);
  });
}

// The outbox book of a till that has long not reached the cloud holds every change since, with
// its record: kept, it would hold as much memory for the life of the process. Its readers read
// it from the tables each time, and its busy writers only the entities they touch.
bool kept_in_cache(std::string_view key) { return key != "sync.outbox"; }

}  // namespace

Result<std::shared_ptr<const Json>> read_document_snapshot(const fs::path& scope_dir,
                                                           std::string_view key) {
  std::shared_ptr<const StoreLocation> location = store_location(scope_dir);
  std::string cache_key = document_cache_key(location->key, key);
  uint64_t generation = store_generation();
  // A kept document was read from or written to this very store file, and every removal or
  // replacement of the file drops the store's entries first: no need to look for the file.
  Result<std::shared_ptr<const Json>> cached = cached_document(cache_key);
  if (!cached.ok() || *cached) return cached;
  const fs::path& store_file = location->file;

  std::error_code ec;
  if (!fs::exists(store_file, ec) || ec) return std::shared_ptr<const Json>();
  Result<std::optional<Json>> loaded = load_from_tables(store_file, key);
  // Removed since the look above: as absent as a store that was never there.
  if (!loaded.ok() && is_store_removed(loaded.error())) return std::shared_ptr<const Json>();
  if (!loaded.ok()) return std::move(loaded).error();
  if (!*loaded) return std::shared_ptr<const Json>();
  auto snapshot = std::make_shared<const Json>(std::move(**loaded));
  if (!kept_in_cache(key)) return snapshot;
  // Read from a file that has since been replaced (a restore) or forgotten: not kept. Checked
  // under the cache lock, which the replacement takes after its change to drop the store's entries.
  Status stored = cache_document_snapshot(cache_key, snapshot,
                                          [generation] { return store_generation() == generation; });
  if (!stored.ok()) return std::move(stored).error();
  return snapshot;
}

Result<std::optional<Json>> read_document(const fs::path& scope_dir, std::string_view key) {
  Result<std::shared_ptr<const Json>> snapshot = read_document_snapshot(scope_dir, key);
  if (!snapshot.ok()) return std::move(snapshot).error();
  if (!*snapshot) return std::optional<Json>();
  return std::optional<Json>(**snapshot);
}

Status write_document(const fs::path& scope_dir, std::string_view key, const Json& document) {
  Result<fs::path> store_file = initialize_local_store(scope_dir);
  if (!store_file.ok()) return std::move(store_file).error();
  std::string cache_key = cache_key_for(*store_file, key);
  uint64_t generation = store_generation();

  Result<std::shared_ptr<const Json>> cached = cached_document(cache_key);
  if (!cached.ok()) return std::move(cached).error();
  std::optional<Json> previous;
  if (*cached) previous = **cached;

  Status written = with_store_file(*store_file, [&](sqlite3* db) {
    return write_in_transaction(db, key, previous, document);
  });
  if (!written.ok()) return written;
  if (!kept_in_cache(key)) return {};
  return cache_document(cache_key, document,
                        [generation] { return store_generation() == generation; });
}

void invalidate_document_scope(const fs::path& scope_dir, std::string_view key) {
  drop_cached_document(cache_key_for(store_file_path(scope_dir), key));
}

}  // namespace pos
