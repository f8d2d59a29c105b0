#include "core/local_db/store_init.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/base/poison_mutex.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/database_release.h"
#include "core/local_db/migrations.h"
#include "core/local_db/operational_tables.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/transaction.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFastStartupMarker = "relational_local_store_0002_fast_startup";

PoisonMutex initialized_mutex;
std::set<std::string> initialized_stores;

// One lock per store, held for the whole preparation: a second thread whose first call overlaps
// waits and then finds the store initialised, instead of taking a second backup.
std::mutex store_locks_mutex;
std::map<std::string, std::shared_ptr<std::mutex>> store_locks;

// A version change that failed in this process is not retried (each retry would restore the
// store and run the schema again) until the store's cached state is cleared.
std::mutex failures_mutex;
std::map<std::pair<std::string, std::string>, Error> failed_version_changes;

std::shared_ptr<std::mutex> store_lock(const std::string& key) {
  std::lock_guard lock(store_locks_mutex);
  auto& slot = store_locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

Result<bool> is_initialized(const std::string& key) {
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  return initialized_stores.count(key) > 0;
}

std::optional<Error> remembered_failure(const std::string& key, const std::string& version) {
  std::lock_guard lock(failures_mutex);
  auto found = failed_version_changes.find({key, version});
  if (found == failed_version_changes.end()) return std::nullopt;
  return found->second;
}

void remember_failure(const std::string& key, const std::string& version, const Error& error) {
  std::lock_guard lock(failures_mutex);
  failed_version_changes.insert_or_assign({key, version}, error);
}

// A failed read is a failure, never "no marker": that answer would lay the new-store schema
// over an existing store.
Result<bool> has_fast_startup_marker(const fs::path& store_file) {
  return with_store_file(store_file, [](sqlite3* db) {
    return is_schema_migration_applied(db, kFastStartupMarker);
  });
}

// The first-time path: the whole schema in one transaction, then the three marker records.
Status lay_down_new_schema(const fs::path& store_file, const std::string& bundle) {
  return with_store_file(store_file, [&](sqlite3* db) {
    return in_transaction(db, TransactionKind::immediate, [&](sqlite3*) -> Status {
      Status done = run_batch(db, normalize_bundle_sql(bundle));
      if (done.ok()) done = run_operational_scripts(db);
      if (done.ok()) done = run_schema_migrations(db);
      if (!done.ok()) return done;
      std::string batch =
          "CREATE TABLE IF NOT EXISTS native_schema_migrations (id TEXT PRIMARY KEY NOT NULL, "
          "applied_at INTEGER NOT NULL);";
      for (const char* id :
           {"pos_api_0000_baseline", "relational_local_store_0001", kFastStartupMarker}) {
        batch += "INSERT OR REPLACE INTO native_schema_migrations (id, applied_at) VALUES ('";
        batch += id;
        batch += "', " + std::to_string(now_unix_ms()) + ");";
      }
      return run_batch(db, batch);
    });
  });
}

// Steps after the directories exist, run under the store's own lock.
Result<fs::path> prepare_store(const fs::path& scope_dir, const fs::path& store_file,
                               const std::string& key, bool existed, bool& version_change) {
  std::string version = app_version_text();
  bool full = true;
  if (existed) {
    Result<bool> release = prepare_database_release(scope_dir, store_file, version);
    if (!release.ok()) return std::move(release).error();
    full = *release;
    version_change = full;
  }
  std::string bundle = schema_bundle_text();
  bool marker = false;
  if (existed) {
    Result<bool> found = has_fast_startup_marker(store_file);
    if (!found.ok()) return std::move(found).error();
    marker = *found;
  }
  if (marker) {
    Status applied = with_store_file(store_file, [&](sqlite3* db) {
      return apply_store_schema(db, bundle, full ? SchemaApplication::full : SchemaApplication::short_form);
    });
    if (!applied.ok()) return std::move(applied).error();
  } else {
    Status laid = lay_down_new_schema(store_file, bundle);
    if (!laid.ok()) return std::move(laid).error();
  }
  Status healthy = mark_release_healthy(scope_dir, store_file);
  if (!healthy.ok()) return std::move(healthy).error();
  Status marked = mark_store_initialized(key);
  if (!marked.ok()) return std::move(marked).error();
  return store_file;
}

}  // namespace

Result<fs::path> initialize_local_store(const fs::path& scope_dir) {
  std::error_code ec;
  fs::create_directories(scope_dir, ec);
  if (ec) return fail(ec.message());
  Result<fs::path> logs = ensure_logs_dir(scope_dir);
  if (!logs.ok()) return std::move(logs).error();

  fs::path store_file = store_file_path(scope_dir);
  std::string key = store_key_text(store_file);
  if (fs::exists(store_file, ec)) {
    Result<bool> done = is_initialized(key);
    if (!done.ok()) return std::move(done).error();
    if (*done) return store_file;
  }

  std::shared_ptr<std::mutex> own_lock = store_lock(key);
  std::lock_guard preparing(*own_lock);
  // Whether the file exists is decided only now: an overlapping first call may have created it.
  bool existed = fs::exists(store_file, ec);
  if (existed) {
    Result<bool> done = is_initialized(key);
    if (!done.ok()) return std::move(done).error();
    if (*done) return store_file;
  }
  std::string version = app_version_text();
  if (existed) {
    if (auto failure = remembered_failure(key, version)) return *failure;
  }

  bool version_change = false;
  Result<fs::path> prepared = prepare_store(scope_dir, store_file, key, existed, version_change);
  if (!prepared.ok()) {
    if (version_change) remember_failure(key, version, prepared.error());
    return prepared;
  }
  if (!existed) {
    append_log_line(scope_dir, "INFO", "db",
                    "created local database at " + lossy_path_text(store_file));
  }
  return prepared;
}

Status mark_store_initialized(const std::string& store_key) {
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  initialized_stores.insert(store_key);
  return {};
}

void forget_store_initialized(const std::string& store_key) {
  {
    std::lock_guard lock(failures_mutex);
    std::erase_if(failed_version_changes,
                  [&](const auto& entry) { return entry.first.first == store_key; });
  }
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return;
  initialized_stores.erase(store_key);
}

}  // namespace pos
