#include "core/local_db/table_changes.h"

#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/local_db/connection_registry.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_scope.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

struct Kept {
  uint64_t stamp = 0;
  std::shared_ptr<const Json> answer;
};

// One store's counts. Never freed: the hooks of a connection point here, and a store keeps its
// counts across reopened connections so that a stamp never comes back to an earlier value.
struct StoreChanges {
  std::mutex mutex;
  std::map<std::string, uint64_t, std::less<>> commits;  // per table
  std::vector<std::string> pending;  // tables changed by the open transaction
  // Commits of other connections seen and reopened connections: each counts as a change of every
  // table.
  uint64_t outside = 0;
  sqlite3* seen_db = nullptr;
  int64_t seen_data_version = 0;
  std::map<std::string, Kept, std::less<>> kept;
};

std::mutex stores_mutex;
std::unordered_map<std::string, std::unique_ptr<StoreChanges>> stores;

StoreChanges& changes_of(const std::string& store_key) {
  std::lock_guard lock(stores_mutex);
  std::unique_ptr<StoreChanges>& found = stores[store_key];
  if (!found) found = std::make_unique<StoreChanges>();
  return *found;
}

// SQLite reports every row a statement changes, except when a DELETE without WHERE empties a
// table that no foreign key or trigger involves at once: no writer of the tables kept here
// deletes that way (every delete names its rows).
void on_row_change(void* context, int, const char*, const char* table, sqlite3_int64) {
  auto* store = static_cast<StoreChanges*>(context);
  std::lock_guard lock(store->mutex);
  for (const std::string& seen : store->pending) {
    if (seen == table) return;
  }
  store->pending.emplace_back(table);
}

// Counted when the commit starts: a commit that then fails only makes a reader read again.
int on_commit(void* context) {
  auto* store = static_cast<StoreChanges*>(context);
  std::lock_guard lock(store->mutex);
  for (std::string& table : store->pending) ++store->commits[table];
  store->pending.clear();
  return 0;
}

void on_rollback(void* context) {
  auto* store = static_cast<StoreChanges*>(context);
  std::lock_guard lock(store->mutex);
  store->pending.clear();
}

// The stores whose version this thread has read in its OutsideCommitsSeenOnce, each with the
// connection it was read on.
struct SeenOnce {
  int depth = 0;
  std::vector<std::pair<const StoreChanges*, sqlite3*>> stores;

  sqlite3* connection_of(const StoreChanges& store) const {
    for (const auto& [seen, db] : stores) {
      if (seen == &store) return db;
    }
    return nullptr;
  }

  void remember(const StoreChanges& store, sqlite3* db) {
    for (auto& [seen, on] : stores) {
      if (seen == &store) {
        on = db;
        return;
      }
    }
    stores.emplace_back(&store, db);
  }
};
thread_local SeenOnce seen_once;

// Under store.mutex.
uint64_t stamp_under_lock(const StoreChanges& store, std::initializer_list<std::string_view> tables) {
  uint64_t stamp = store.outside + store_generation();
  for (std::string_view table : tables) {
    if (auto found = store.commits.find(table); found != store.commits.end()) stamp += found->second;
  }
  return stamp;
}

// The stamp without a connection, when this thread's scope has already read the store's version on
// the connection the store still has.
std::optional<uint64_t> stamp_seen_once(StoreChanges& store, std::initializer_list<std::string_view> tables) {
  if (seen_once.depth == 0) return std::nullopt;
  sqlite3* db = seen_once.connection_of(store);
  if (db == nullptr) return std::nullopt;
  std::lock_guard lock(store.mutex);
  if (store.seen_db != db) return std::nullopt;
  return stamp_under_lock(store, tables);
}

std::optional<int64_t> pragma_number(sqlite3* db, const char* sql) {
  Result<sqlite3_stmt*> stmt = prepare_cached(db, sql);
  if (!stmt.ok()) return std::nullopt;
  std::optional<int64_t> value;
  if (sqlite3_step(*stmt) == SQLITE_ROW) value = sqlite3_column_int64(*stmt, 0);
  sqlite3_reset(*stmt);
  return value;
}

}  // namespace

void watch_table_changes(sqlite3* db, const std::string& store_key) {
  StoreChanges& store = changes_of(store_key);
  sqlite3_update_hook(db, on_row_change, &store);
  sqlite3_commit_hook(db, on_commit, &store);
  sqlite3_rollback_hook(db, on_rollback, &store);
}

void forget_table_changes(const std::string& store_key) {
  StoreChanges& store = changes_of(store_key);
  std::lock_guard lock(store.mutex);
  store.kept.clear();
  store.pending.clear();
  store.seen_db = nullptr;
  ++store.outside;
}

OutsideCommitsSeenOnce::OutsideCommitsSeenOnce() { ++seen_once.depth; }

OutsideCommitsSeenOnce::~OutsideCommitsSeenOnce() {
  if (--seen_once.depth == 0) seen_once.stores.clear();
}

uint64_t tables_stamp_on(sqlite3* db, std::initializer_list<std::string_view> tables) {
  StoreChanges& store = changes_of(connection_store_key(db));
  if (seen_once.connection_of(store) == db) {
    if (std::optional<uint64_t> seen = stamp_seen_once(store, tables)) return *seen;
  }
  // The reading starts a read transaction, which is when SQLite learns of other connections'
  // commits (a schema change among them); an unreadable version counts as a change.
  std::optional<int64_t> data_version = pragma_number(db, "PRAGMA data_version");
  std::lock_guard lock(store.mutex);
  if (!data_version || store.seen_db != db || *data_version != store.seen_data_version) {
    ++store.outside;
    store.seen_db = db;
    store.seen_data_version = data_version.value_or(0);
  }
  // An unreadable version is read again at the next read.
  if (seen_once.depth > 0 && data_version) seen_once.remember(store, db);
  return stamp_under_lock(store, tables);
}

Result<std::shared_ptr<const Json>> read_until_changed(const fs::path& scope_dir,
                                                       const std::string& name,
                                                       std::initializer_list<std::string_view> tables,
                                                       const std::function<Result<Json>()>& load) {
  Result<std::shared_ptr<const StoreLocation>> location = initialized_store(scope_dir);
  if (!location.ok()) return std::move(location).error();
  StoreChanges& store = changes_of((*location)->key);
  std::optional<uint64_t> stamp = stamp_seen_once(store, tables);
  if (!stamp) {
    Result<uint64_t> read = with_store_location(
        **location, [&](sqlite3* db) -> Result<uint64_t> { return tables_stamp_on(db, tables); });
    if (!read.ok()) return std::move(read).error();
    stamp = *read;
  }
  {
    std::lock_guard lock(store.mutex);
    if (auto found = store.kept.find(name); found != store.kept.end() && found->second.stamp == *stamp) {
      return found->second.answer;
    }
  }
  // A commit between the stamp and the load leaves the answer under the older stamp, so the next
  // read loads again.
  Result<Json> loaded = load();
  if (!loaded.ok()) return std::move(loaded).error();
  auto answer = std::make_shared<const Json>(std::move(loaded).value());
  std::lock_guard lock(store.mutex);
  store.kept[name] = Kept{*stamp, answer};
  return answer;
}

}  // namespace pos
