#include "core/local_db/store_init.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/base/poison_mutex.h"
#include "core/base/time_ids.h"
#include "core/local_db/check_pace.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/database_release.h"
#include "core/local_db/migrations.h"
#include "core/local_db/operational_tables.h"
#include "core/local_db/sale_page_warming.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/transaction.h"
#include "platform/clock.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFastStartupMarker = "relational_local_store_0002_fast_startup";

// How long a check beside the requests lets a started till settle first: its key derivation and
// its read of every page would otherwise compete with the first sign-in for the processor.
constexpr std::chrono::seconds kCheckSettleTime{2};

PoisonMutex initialized_mutex;
std::set<std::string> initialized_stores;
// Under initialized_mutex: how often each store's files were removed. A preparation that spans a
// removal must not mark the store initialised.
std::map<std::string, uint64_t> store_removals;

thread_local bool works_for_user = false;

// The removal count a preparation's mark must still find.
struct RemovalState {
  uint64_t removals = 0;
};

Result<RemovalState> removal_state(const std::string& key) {
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  auto found = store_removals.find(key);
  return RemovalState{found == store_removals.end() ? 0 : found->second};
}

// Marks a prepared store initialised, unless its files were removed while it was prepared.
Status mark_prepared_store(const std::string& key, const RemovalState& at_start) {
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  auto found = store_removals.find(key);
  if ((found == store_removals.end() ? 0 : found->second) != at_start.removals) {
    return store_removed_error();
  }
  initialized_stores.insert(key);
  return {};
}

// One lock per store, held for the whole preparation: a second thread whose first call overlaps
// waits and then finds the store initialised, instead of taking a second backup.
std::mutex store_locks_mutex;
std::map<std::string, std::shared_ptr<std::mutex>> store_locks;

// A version change that failed in this process is not retried (each retry would restore the
// store and run the schema again) until the store's cached state is cleared.
std::mutex failures_mutex;
std::map<std::pair<std::string, std::string>, Error> failed_version_changes;

// A store found damaged by the check that runs beside the requests: every later call for it fails
// with the check's text, as the check at start-up would have, until its cached state is cleared.
std::map<std::string, Error> failed_checks;

// The release checks that run beside the requests, each on a thread and a connection of its own.
// At process exit a running check is interrupted and joined before the state it reports into is
// destroyed (it is declared after that state).
class StoreChecks;
StoreChecks& store_checks_instance();

class StoreChecks {
 public:
  // A forked child has only the forking thread: it must never join the parent's checks.
  StoreChecks() {
    pthread_atfork([] { store_checks_instance().mutex_.lock(); },
                   [] { store_checks_instance().mutex_.unlock(); },
                   [] {
                     StoreChecks& checks = store_checks_instance();
                     new std::vector<Check>(std::move(checks.checks_));
                     checks.checks_.clear();
                     checks.mutex_.unlock();
                   });
  }
  ~StoreChecks() {
    {
      std::lock_guard lock(mutex_);
      stopping_.store(true);
    }
    settled_.notify_all();
    wait();
  }
  void start(std::function<void(const std::function<bool()>& stop)> work) {
    std::vector<Check> finished;
    std::lock_guard lock(mutex_);
    if (stopping_.load()) return;
    // Finished checks are joined here, so a long-running till keeps no finished thread around.
    for (auto it = checks_.begin(); it != checks_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = checks_.erase(it);
      } else {
        ++it;
      }
    }
    for (Check& check : finished) check.thread.join();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, done, work = std::move(work)] {
      {
        std::unique_lock settling(mutex_);
        settled_.wait_for(settling, kCheckSettleTime,
                          [this] { return hurry_ || stopping_.load(); });
      }
      if (!stopping_.load()) work([this] { return stopping_.load(); });
      done->store(true);
    });
    checks_.push_back(Check{std::move(thread), std::move(done)});
  }
  // Inside a check: waits out `pause`, unless the till stops or someone waits for the verdict.
  void pause(std::chrono::nanoseconds pause) {
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, pause, [this] { return hurry_ || stopping_.load(); });
  }
  void wait() {
    // A check still letting the till settle starts at once: whoever waits wants its verdict.
    std::vector<Check> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(checks_);
      hurry_ = true;
    }
    settled_.notify_all();
    for (Check& check : running) check.thread.join();
    std::lock_guard lock(mutex_);
    hurry_ = false;
  }

 private:
  struct Check {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::condition_variable settled_;
  bool hurry_ = false;
  std::vector<Check> checks_;
  std::atomic<bool> stopping_{false};
};
StoreChecks store_checks;
StoreChecks& store_checks_instance() { return store_checks; }

std::optional<Error> failed_check(const std::string& key) {
  std::lock_guard lock(failures_mutex);
  auto found = failed_checks.find(key);
  if (found == failed_checks.end()) return std::nullopt;
  return found->second;
}

Result<bool> is_initialized(const std::string& key);

// The check of a store whose version has not changed: the sale's catalog pages read into the
// shared connection's cache, the integrity check on a read connection of its own, then the
// healthy record. A store replaced or forgotten meanwhile is not judged by a
// check of its old file.
void check_store_beside_requests(const fs::path& scope_dir, const fs::path& store_file,
                                 const std::string& key) {
  uint64_t generation = store_generation();
  // The key is read now, while the process's credential settings are those the store opened with.
  Result<std::string> cipher_key =
      load_or_create_store_key(store_key_target_name(key_scope_dir(store_file)));
  if (!cipher_key.ok()) {
    append_log_line(scope_dir, "WARN", "db", cipher_key.error().message);
    return;
  }
  store_checks.start([=, cipher_key = std::move(cipher_key).value()](
                         const std::function<bool()>& stop) {
    CheckPace pace;
    const std::function<bool()> paced_stop = [&] {
      std::chrono::nanoseconds pause = pace.pause_at(platform::monotonic_ns(), last_request_store_use_ns());
      if (pause.count() > 0) {
        store_checks.pause(pause);
        pace.resumed_at(platform::monotonic_ns());
      }
      return stop();
    };
    // The sale's catalog pages first: a short read that spares the first sales after the start a
    // page read for each product they sell, while the check reads every page for seconds.
    {
      BackgroundStoreWork background;
      (void)warm_sale_pages(store_file, [&] {
        if (paced_stop() || store_generation() != generation) return true;
        Result<bool> prepared = is_initialized(key);
        return !prepared.ok() || !*prepared;
      });
    }
    Status verified = verify_store_on_own_connection(store_file, cipher_key, paced_stop);
    if (stop() || store_generation() != generation) return;
    if (verified.ok()) {
      Status recorded = record_release_healthy(scope_dir);
      if (!recorded.ok()) append_log_line(scope_dir, "WARN", "db", recorded.error().message);
      return;
    }
    append_log_line(scope_dir, "ERROR", "db", verified.error().message);
    {
      std::lock_guard lock(failures_mutex);
      failed_checks.insert_or_assign(key, verified.error());
    }
    auto guard = initialized_mutex.lock();
    if (!guard.poisoned()) initialized_stores.erase(key);
  });
}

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
                               const std::string& key, bool existed, const RemovalState& removal,
                               bool& version_change) {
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
  // A new store and a version change (an upgrade, a rollback, a restored copy) are checked before
  // any request sees them; a store that only started again under its version is checked beside
  // the requests, so the first sign-in does not wait for a read of every page.
  const bool checked_now = full;
  if (checked_now) {
    Status healthy = mark_release_healthy(scope_dir, store_file);
    if (!healthy.ok()) return std::move(healthy).error();
  }
  Status marked = mark_prepared_store(key, removal);
  if (!marked.ok()) return std::move(marked).error();
  if (!checked_now) check_store_beside_requests(scope_dir, store_file, key);
  return store_file;
}

}  // namespace

Result<std::shared_ptr<const StoreLocation>> initialized_store(const fs::path& scope_dir) {
  // Every store call passes here: a store this process has prepared costs one short lock and no
  // file-system call. A store whose files are deleted goes through clear_cached_state first.
  std::shared_ptr<const StoreLocation> location = store_location(scope_dir);
  Result<bool> done = is_initialized(location->key);
  if (!done.ok()) return std::move(done).error();
  if (*done) return location;
  Result<fs::path> prepared = initialize_local_store(scope_dir);
  if (!prepared.ok()) return std::move(prepared).error();
  return location;
}

Result<fs::path> initialize_local_store(const fs::path& scope_dir) {
  {
    std::shared_ptr<const StoreLocation> location = store_location(scope_dir);
    Result<bool> done = is_initialized(location->key);
    if (!done.ok()) return std::move(done).error();
    if (*done) return location->file;
  }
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
  Result<RemovalState> removal = removal_state(key);
  if (!removal.ok()) return std::move(removal).error();
  if (!existed && !works_for_user && store_files_removed(key)) return store_removed_error();
  std::string version = app_version_text();
  if (existed) {
    if (auto failure = remembered_failure(key, version)) return *failure;
    if (auto failure = failed_check(key)) return *failure;
  }

  bool version_change = false;
  std::optional<NewStoreFile> creating;
  if (!existed) creating.emplace(key);
  Result<fs::path> prepared =
      prepare_store(scope_dir, store_file, key, existed, *removal, version_change);
  if (!prepared.ok()) {
    // A store removed under the preparation failed for that reason alone.
    if (version_change && !is_store_removed(prepared.error())) {
      remember_failure(key, version, prepared.error());
    }
    return prepared;
  }
  if (!existed) {
    append_log_line(scope_dir, "INFO", "db",
                    "created local database at " + lossy_path_text(store_file));
  }
  return prepared;
}

void wait_for_store_checks() { store_checks.wait(); }

Status mark_store_initialized(const std::string& store_key) {
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  initialized_stores.insert(store_key);
  return {};
}

void forget_removed_store(const std::string& store_key) {
  forget_store_initialized(store_key);
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return;
  ++store_removals[store_key];
}

UserStoreWork::UserStoreWork() : previous_(works_for_user) { works_for_user = true; }
UserStoreWork::~UserStoreWork() { works_for_user = previous_; }

void forget_store_initialized(const std::string& store_key) {
  {
    std::lock_guard lock(failures_mutex);
    std::erase_if(failed_version_changes,
                  [&](const auto& entry) { return entry.first.first == store_key; });
    failed_checks.erase(store_key);
  }
  auto guard = initialized_mutex.lock();
  if (guard.poisoned()) return;
  initialized_stores.erase(store_key);
}

}  // namespace pos
