#pragma once
// The one open connection per store, shared by every thread of the process. A connection use
// takes the registry lock, finds or opens the store's connection, runs the work and logs a slow
// call; the registry lock therefore serialises all database work of the process.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/result.h"
#include "core/local_db/check_pace.h"
#include "core/local_db/store_scope.h"

namespace pos {

// Runs `work` on the store's connection under the registry lock, opening and configuring the
// connection when the registry has none. Fails (without running `work`) with the open, PRAGMA or
// poisoned-lock text. `work` must not start another connection use: the lock is not re-entrant.
// An exception leaving `work` poisons the registry for the life of the process.
Status connection_use(const std::filesystem::path& store_file,
                      const std::function<void(sqlite3*)>& work);
// As connection_use, for a store whose key is worked out already.
Status connection_use(const StoreLocation& store, const std::function<void(sqlite3*)>& work);

// While alive, the calling thread does background work: before each of its store uses it lets
// the requests already waiting for the store go first (for a short while at most).
class BackgroundStoreWork {
 public:
  BackgroundStoreWork();
  ~BackgroundStoreWork();
  BackgroundStoreWork(const BackgroundStoreWork&) = delete;
  BackgroundStoreWork& operator=(const BackgroundStoreWork&) = delete;

 private:
  bool previous_;
};

// Paces one long background pass (a sync collection folding a long journal) on a till that
// serves without a break: between its batches the pass pauses while requests use the store, and
// after each pause it runs a while before it may pause again (see CheckPace), so a sale meets a
// background use far less often and the pass still ends. Only a thread doing BackgroundStoreWork
// pauses; at exit no pause lasts.
class BackgroundPacer {
 public:
  void between_batches();

 private:
  CheckPace pace_;
};

// The monotonic time at which a store use of anything but background work last ended; zero
// before the first. Background passes and the release check pause while it is recent.
uint64_t last_request_store_use_ns();

// A connection use whose work returns a Result<T> (or Status); the registry's failure or the
// work's result comes back. The store is named by its file, or by a StoreLocation whose key is
// worked out already.
template <typename Store, typename Work>
auto with_store_connection(const Store& store, Work&& work) -> std::invoke_result_t<Work&, sqlite3*> {
  using R = std::invoke_result_t<Work&, sqlite3*>;
  std::optional<R> out;
  Status used = connection_use(store, [&](sqlite3* db) { out.emplace(work(db)); });
  if (!used.ok()) return R(std::move(used).error());
  return std::move(*out);
}

template <typename Work>
auto with_store_file(const std::filesystem::path& store_file, Work&& work)
    -> std::invoke_result_t<Work&, sqlite3*> {
  return with_store_connection(store_file, std::forward<Work>(work));
}

template <typename Work>
auto with_store_location(const StoreLocation& store, Work&& work)
    -> std::invoke_result_t<Work&, sqlite3*> {
  return with_store_connection(store, std::forward<Work>(work));
}

// As with_store_file for <scope_dir>/pos-local.sqlite. Does not initialise the store.
template <typename Work>
auto with_connection(const std::filesystem::path& scope_dir, Work&& work)
    -> std::invoke_result_t<Work&, sqlite3*> {
  return with_store_file(store_file_path(scope_dir), std::forward<Work>(work));
}

// Inside a connection use only: a prepared statement from the connection's cache (the 64 most
// recently used texts are kept), reset and with its bindings cleared. The cache owns it.
Result<sqlite3_stmt*> prepare_cached(sqlite3* db, const std::string& sql);
// A statement of the cache and the number it got when it was prepared, which no other statement
// of the process shares: what a reader works out from the statement's columns can be kept by that
// number and the statement's re-prepare count (SQLITE_STMTSTATUS_REPREPARE), which a schema
// change raises.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  uint64_t serial = 0;
};
Result<CachedStatement> prepare_cached_statement(sqlite3* db, const std::string& sql);

// The store key of the connection in use on this thread (inside a connection use); for any other
// connection, the text of its main file's path.
std::string connection_store_key(sqlite3* db);

// What a use of a store whose files were removed (remove_store_files) fails with until the store
// is prepared again as a new store (NewStoreFile).
Error store_removed_error();
bool is_store_removed(const Error& error);
// Whether the store's files were removed and no store has been laid down in their place since.
bool store_files_removed(const std::string& store_key);

// While alive, connection uses of the calling thread may create the file of the removed store
// named by `store_key`: only the preparation of a new store (store initialisation) lays one down.
class NewStoreFile {
 public:
  explicit NewStoreFile(const std::string& store_key);
  ~NewStoreFile();
  NewStoreFile(const NewStoreFile&) = delete;
  NewStoreFile& operator=(const NewStoreFile&) = delete;

 private:
  const std::string* previous_;
};

// Removes the store file and its companions while no connection use can run: the store's
// connection is closed and its checkpoints, table layouts and cached documents are forgotten first,
// so no connection of the process outlives the files or writes a companion back. From then on
// every connection use (and replace_store_file) of the store fails with store_removed_error()
// until NewStoreFile lays it down again. Stops at the first file it cannot remove, with "Failed to
// remove local database file <path>: <reason>".
Status remove_store_files(const std::filesystem::path& store_file);

// Closes and forgets the store's connection (nothing when none is open), so that files of the
// store can be replaced. Fails only when the registry is poisoned.
Status close_store_connection(const std::filesystem::path& store_file);

// At exit, once the workers have had their chance to end: waits for the connection use running
// now, closes every store's connections and refuses every later use (and store replacement) with
// "The store is closed: the till is stopping". A worker still running past its budget then fails
// its next store call instead of writing on a closed connection. It cannot be undone.
void close_store_connections_for_exit();

// Puts `replacement` (a complete file beside the store) in place of the store file while no other
// connection use can run: under the registry lock the store's connection is closed, its
// companions (-wal, -shm, -journal) removed, the replacement renamed over the store file, and the
// store opened afresh and handed to `check`. On success the new connection stays open; on a failed
// check it is closed. No connection of the process ever sees the old file after the rename. The
// store's table layouts are forgotten, and its cached documents once the lock is released.
Status replace_store_file(const std::filesystem::path& store_file,
                          const std::filesystem::path& replacement,
                          const std::function<Status(sqlite3*)>& check);

// Changes each time a store file is replaced or a store's cached state is cleared: a document
// read or written before a change must not be cached after it.
uint64_t store_generation();

// Forgets the cached documents, the table layouts and the open connection of the store of
// `scope_dir` (see clear_cached_state, which also forgets its initialised mark).
void forget_store_connection_state(const std::filesystem::path& scope_dir);

// The WARN "db-perf" line of a call that waited or worked 150 ms or more.
void log_slow_statement(const std::string& store_key, std::chrono::nanoseconds lock_wait,
                        std::chrono::nanoseconds operation_time);

// Process-wide texts set once at start-up; the first value wins.
void set_schema_bundle(std::string text);
void set_app_version_text(std::string text);
// The bundle set at start-up, or the empty text.
std::string schema_bundle_text();
// The version set at start-up, or "0.1.0".
std::string app_version_text();

// How many connections this process has opened (and configured) so far.
uint64_t opened_connection_count();

// The PRAGMA text the shared store connection runs once it is unlocked (WAL, synchronous, caches).
std::string store_connection_pragmas();

}  // namespace pos
