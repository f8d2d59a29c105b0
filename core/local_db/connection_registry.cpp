#include "core/local_db/connection_registry.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/base/poison_mutex.h"
#include "core/local_db/document_cache.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_turns.h"
#include "core/local_db/table_changes.h"
#include "core/local_db/wal_checkpointer.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

// The busy wait is the setting of store_busy_timeout_ms (5000 ms unless a test shortens it), the
// page cache that of store_cache_mib. The write-ahead log is folded back by the checkpointer below,
// never inside a request's COMMIT; memory-mapped reads would only map encrypted pages, which are
// decrypted into the page cache anyway.
std::string connection_pragmas(int cache_mib) {
  return "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
         "PRAGMA busy_timeout = " +
         std::to_string(store_busy_timeout_ms()) + "; PRAGMA cache_size = -" +
         std::to_string(cache_mib * 1024) +
         "; PRAGMA mmap_size = 0; PRAGMA temp_store = MEMORY; PRAGMA wal_autocheckpoint = 0;";
}
// Room for every statement of a sale and its reads, so a sale prepares nothing twice.
constexpr size_t kStatementCacheCapacity = 64;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::atomic<uint64_t> prepared_statements{0};

// The most recently used statements of one connection, newest first.
class StatementCache {
 public:
  Result<CachedStatement> get(sqlite3* db, const std::string& sql) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->sql == sql) {
        entries_.splice(entries_.begin(), entries_, it);
        sqlite3_stmt* stmt = entries_.front().stmt.get();
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return CachedStatement{stmt, entries_.front().serial};
      }
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(raw);
      return fail(lossy_utf8(sqlite3_errmsg(db)));
    }
    if (raw == nullptr) return fail("Statement text holds no statement");
    entries_.push_front(Entry{sql, StatementHandle(raw), prepared_statements.fetch_add(1) + 1});
    if (entries_.size() > kStatementCacheCapacity) entries_.pop_back();
    return CachedStatement{raw, entries_.front().serial};
  }

 private:
  struct Entry {
    std::string sql;
    StatementHandle stmt;
    uint64_t serial;
  };
  std::list<Entry> entries_;
};

// Members are destroyed in reverse order: the statements are finalised before their close.
struct StoreConnection {
  std::string key;  // the store key it was opened for
  DbHandle db;
  StatementCache statements;

  StatementCache* statements_of(sqlite3* handle) {
    if (handle == nullptr) return nullptr;
    if (handle == db.get()) return &statements;
    return nullptr;
  }
};

// Never destroyed: a worker that is still running when the process exits must meet a live lock
// and a closed registry, not destroyed ones.
PoisonMutex& registry_mutex = *new PoisonMutex();
std::unordered_map<std::string, std::unique_ptr<StoreConnection>>& registry =
    *new std::unordered_map<std::string, std::unique_ptr<StoreConnection>>();
bool closed_for_exit = false;  // under registry_mutex; never cleared
constexpr const char* kClosedForExitText = "The store is closed: the till is stopping";
std::atomic<uint64_t> opened_connections{0};
std::atomic<uint64_t> generation{0};

// The connection whose work is running on this thread, for prepare_cached.
thread_local StoreConnection* current_connection = nullptr;
// The store whose new file this thread is laying down, if any (NewStoreFile).
thread_local const std::string* new_store_key = nullptr;
// Under registry_mutex: the stores whose files were removed and not laid down again since.
std::set<std::string>& removed_stores = *new std::set<std::string>();
constexpr const char* kStoreRemovedCode = "store_removed";

// A background thread's store use waits at most this long for the requests waiting before it.
constexpr std::chrono::milliseconds kLongestBackgroundWait{20};
StoreTurns& store_turns = *new StoreTurns(kLongestBackgroundWait);
thread_local bool gives_way_to_requests = false;

// Marks the connection whose work runs on this thread for as long as the work runs.
class CurrentConnection {
 public:
  explicit CurrentConnection(StoreConnection* now) : previous_(current_connection) {
    current_connection = now;
  }
  ~CurrentConnection() { current_connection = previous_; }
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;

 private:
  StoreConnection* previous_;
};

std::mutex process_texts_mutex;
std::optional<std::string> schema_bundle;
std::optional<std::string> app_version;

std::chrono::nanoseconds since(uint64_t start_ns) {
  uint64_t now = platform::monotonic_ns();
  return std::chrono::nanoseconds(now > start_ns ? now - start_ns : 0);
}

// Opens, unlocks and configures one connection of the store.
Result<DbHandle> open_configured(const fs::path& store_file, const std::string& pragmas) {
  Result<DbHandle> opened = open_keyed_connection(store_file);
  if (!opened.ok()) return std::move(opened).error();
  DbHandle db = std::move(opened).value();
  char* message = nullptr;
  if (sqlite3_exec(db.get(), pragmas.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = lossy_utf8(message != nullptr ? message : sqlite3_errmsg(db.get()));
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return db;
}

// Opens the store's shared connection; only under the registry lock. The file of a removed store
// is created again only for the thread that prepares it as a new store: a use that learnt of the
// store before its files were removed must not leave an empty file in their place.
Result<std::unique_ptr<StoreConnection>> open_store_connection(const fs::path& store_file,
                                                               const std::string& key) {
  bool removed = removed_stores.count(key) > 0;
  if (removed && (new_store_key == nullptr || *new_store_key != key)) return store_removed_error();
  Result<DbHandle> opened = open_configured(store_file, connection_pragmas(store_cache_mib()));
  if (!opened.ok()) return std::move(opened).error();
  DbHandle db = std::move(opened).value();
  auto connection = std::make_unique<StoreConnection>();
  connection->key = key;
  connection->db = std::move(db);
  if (removed) removed_stores.erase(key);
  opened_connections.fetch_add(1);
  watch_store_checkpoints(connection->key, store_file);
  watch_table_changes(connection->db.get(), connection->key);
  return connection;
}

// The work of replace_store_file under the registry lock.
Status replace_under_lock(const fs::path& store_file, const fs::path& replacement,
                          const std::function<Status(sqlite3*)>& check) {
  std::string key = store_key_text(store_file);
  // A restore prepared before the store was removed must not bring it back.
  if (removed_stores.count(key) > 0) return store_removed_error();
  registry.erase(key);
  forget_store_checkpoints(key);
  forget_table_changes(key);
  generation.fetch_add(1);
  forget_store_layouts(key);
  // The companions belong to the replaced store; a left-over log must not be applied to the copy.
  auto paths = store_file_paths(store_file);
  for (size_t i = 1; i < paths.size(); ++i) {
    std::error_code ec;
    fs::remove(paths[i], ec);
    if (ec) return fail(ec.message());
  }
  std::error_code ec;
  fs::rename(replacement, store_file, ec);
  if (ec) return fail(ec.message());
  platform::sync_directory(store_file.parent_path());
  Result<std::unique_ptr<StoreConnection>> opened = open_store_connection(store_file, key);
  if (!opened.ok()) return std::move(opened).error();
  std::unique_ptr<StoreConnection> connection = std::move(opened).value();
  CurrentConnection current(connection.get());
  Status checked = check ? check(connection->db.get()) : Status{};
  if (checked.ok()) registry.emplace(key, std::move(connection));
  return checked;
}

}  // namespace

Status replace_store_file(const fs::path& store_file, const fs::path& replacement,
                          const std::function<Status(sqlite3*)>& check) {
  Status replaced;
  {
    auto guard = registry_mutex.lock();
    if (guard.poisoned()) return fail(kPoisonedLockText);
    if (closed_for_exit) return fail(kClosedForExitText);
    replaced = replace_under_lock(store_file, replacement, check);
  }
  // The document cache lock is never taken while the registry lock is held.
  forget_store_documents(store_key_text(store_file));
  return replaced;
}

uint64_t store_generation() { return generation.load(); }

namespace {

Status use_connection(const fs::path& store_file, const std::string& key,
                      const std::function<void(sqlite3*)>& work) {
  uint64_t t0 = platform::monotonic_ns();
  if (gives_way_to_requests) {
    store_turns.let_requests_first();
  } else {
    store_turns.request_waiting();
  }
  auto guard = registry_mutex.lock();
  if (!gives_way_to_requests) store_turns.request_served();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  if (closed_for_exit) return fail(kClosedForExitText);
  std::chrono::nanoseconds lock_wait = since(t0);

  auto found = registry.find(key);
  if (found == registry.end()) {
    Result<std::unique_ptr<StoreConnection>> opened = open_store_connection(store_file, key);
    if (!opened.ok()) return std::move(opened).error();
    found = registry.emplace(key, std::move(opened).value()).first;
  }

  StoreConnection* connection = found->second.get();
  sqlite3* db = connection->db.get();
  uint64_t t1 = platform::monotonic_ns();
  CurrentConnection current(connection);
  work(db);
  note_store_use();
  if (!gives_way_to_requests) store_turns.request_done(platform::monotonic_ns());
  log_slow_statement(key, lock_wait, since(t1));
  return {};
}

}  // namespace

BackgroundStoreWork::BackgroundStoreWork() : previous_(gives_way_to_requests) {
  gives_way_to_requests = true;
}
BackgroundStoreWork::~BackgroundStoreWork() { gives_way_to_requests = previous_; }

uint64_t last_request_store_use_ns() { return store_turns.last_request_ns(); }

void BackgroundPacer::between_batches() {
  if (gives_way_to_requests && store_turns.pace(pace_, platform::monotonic_ns())) {
    pace_.resumed_at(platform::monotonic_ns());
  }
}

Status connection_use(const fs::path& store_file, const std::function<void(sqlite3*)>& work) {
  return use_connection(store_file, store_key_text(store_file), work);
}

Status connection_use(const StoreLocation& store, const std::function<void(sqlite3*)>& work) {
  return use_connection(store.file, store.key, work);
}

std::string connection_store_key(sqlite3* db) {
  if (current_connection != nullptr && current_connection->statements_of(db) != nullptr) {
    return current_connection->key;
  }
  const char* name = sqlite3_db_filename(db, "main");
  return lossy_utf8(name != nullptr ? name : "");
}

Result<CachedStatement> prepare_cached_statement(sqlite3* db, const std::string& sql) {
  StatementCache* cache =
      current_connection != nullptr ? current_connection->statements_of(db) : nullptr;
  if (cache == nullptr) return fail("The statement cache is only available inside a connection use");
  return cache->get(db, sql);
}

Result<sqlite3_stmt*> prepare_cached(sqlite3* db, const std::string& sql) {
  Result<CachedStatement> cached = prepare_cached_statement(db, sql);
  if (!cached.ok()) return std::move(cached).error();
  return cached->stmt;
}

void forget_store_connection_state(const fs::path& scope_dir) {
  std::string key = store_key_text(store_file_path(scope_dir));
  generation.fetch_add(1);
  forget_store_documents(key);
  std::unique_ptr<StoreConnection> closing;
  {
    auto guard = registry_mutex.lock();
    if (guard.poisoned()) return;
    forget_store_layouts(key);
    auto found = registry.find(key);
    if (found == registry.end()) return;
    closing = std::move(found->second);
    registry.erase(found);
    forget_store_checkpoints(key);
    forget_table_changes(key);
  }
}

Error store_removed_error() {
  return fail(503, kStoreRemovedCode,
              "The till's data has been removed; set the till up again to use it.");
}

bool is_store_removed(const Error& error) { return error.code == kStoreRemovedCode; }

bool store_files_removed(const std::string& store_key) {
  auto guard = registry_mutex.lock();
  return !guard.poisoned() && removed_stores.count(store_key) > 0;
}

NewStoreFile::NewStoreFile(const std::string& store_key) : previous_(new_store_key) {
  new_store_key = &store_key;
}
NewStoreFile::~NewStoreFile() { new_store_key = previous_; }

namespace {

// Whether the store file itself went tells whether there is still a store to use.
Status remove_files(const fs::path& store_file, bool& store_gone) {
  store_gone = false;
  for (const auto& path : store_file_paths(store_file)) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
      return fail("Failed to remove local database file " + lossy_path_text(path) + ": " +
                  ec.message());
    }
    if (path == store_file) store_gone = true;
  }
  return {};
}

}  // namespace

Status remove_store_files(const fs::path& store_file) {
  std::string key = store_key_text(store_file);
  generation.fetch_add(1);
  Status removed;
  {
    auto guard = registry_mutex.lock();
    // A poisoned registry runs no connection use and is not touched; the files still go.
    if (!guard.poisoned()) {
      std::unique_ptr<StoreConnection> closing;
      if (auto found = registry.find(key); found != registry.end()) {
        closing = std::move(found->second);
        registry.erase(found);
      }
      forget_store_checkpoints(key);
      forget_table_changes(key);
      forget_store_layouts(key);
    }
    bool store_gone = false;
    removed = remove_files(store_file, store_gone);
    if (store_gone && !guard.poisoned()) removed_stores.insert(key);
  }
  // A document read from the old files just before the removal is not cached after it. The
  // document cache lock is never taken while the registry lock is held.
  generation.fetch_add(1);
  forget_store_documents(key);
  return removed;
}

Status close_store_connection(const fs::path& store_file) {
  auto guard = registry_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  registry.erase(store_key_text(store_file));  // closed while no other use can start
  forget_store_checkpoints(store_key_text(store_file));
  forget_table_changes(store_key_text(store_file));
  return {};
}

void close_store_connections_for_exit() {
  auto guard = registry_mutex.lock();
  if (guard.poisoned()) return;
  closed_for_exit = true;
  store_turns.stop_pausing();
  // Under the lock: the use running now has ended, and none starts after it.
  while (!registry.empty()) {
    std::string key = registry.begin()->first;
    registry.erase(registry.begin());
    forget_store_checkpoints(key);
    forget_table_changes(key);
  }
}

void log_slow_statement(const std::string& store_key, std::chrono::nanoseconds lock_wait,
                        std::chrono::nanoseconds operation_time) {
  auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(lock_wait).count();
  auto op_ms = std::chrono::duration_cast<std::chrono::milliseconds>(operation_time).count();
  if (wait_ms < 150 && op_ms < 150) return;
  fs::path key_path(store_key);
  std::string name = key_path.has_filename() ? lossy_path_text(key_path.filename()) : store_key;
  append_log_line(std::nullopt, "WARN", "db-perf",
                  "slow with_conn lock_wait=" + std::to_string(wait_ms) +
                      "ms op=" + std::to_string(op_ms) + "ms db=" + name);
}

void set_schema_bundle(std::string text) {
  std::lock_guard lock(process_texts_mutex);
  if (!schema_bundle) schema_bundle = std::move(text);
}

void set_app_version_text(std::string text) {
  std::lock_guard lock(process_texts_mutex);
  if (!app_version) app_version = std::move(text);
}

std::string schema_bundle_text() {
  std::lock_guard lock(process_texts_mutex);
  return schema_bundle.value_or(std::string());
}

std::string app_version_text() {
  std::lock_guard lock(process_texts_mutex);
  return app_version.value_or(std::string("0.1.0"));
}

uint64_t opened_connection_count() { return opened_connections.load(); }

std::string store_connection_pragmas() { return connection_pragmas(store_cache_mib()); }

}  // namespace pos
