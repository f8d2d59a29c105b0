#pragma once
// What a reader may keep until the store changes under it. Each store connection of the registry
// counts, per table, the commits that changed the table's rows; a commit by any other connection
// (another process, a test's own handle) counts as a change of every table. A reader keeps its
// answer with the stamp of the tables it read and reads again only when the stamp has moved, so a
// write through the till, whichever path it takes, is seen by the very next read.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Counts the commits of `db`, the registry's connection of the store named by `store_key`. Called
// by the connection registry when it opens the connection; its hooks live as long as `db`.
void watch_table_changes(sqlite3* db, const std::string& store_key);
// Drops what is kept for the store and forgets its connection, before the connection is closed.
void forget_table_changes(const std::string& store_key);

// A number that changes whenever a commit changes any of `tables` (or the store is replaced, or
// another connection commits to it). Inside a connection use of the store only.
uint64_t tables_stamp_on(sqlite3* db, std::initializer_list<std::string_view> tables);

// While one lives on a thread, the kept reads of that thread look at the store for commits of
// other connections once, not at every read, and a read whose answer is kept then uses no
// connection at all. The kept answers of one sale are those of the store as the sale found it; the
// till's own commits are still seen by the very next read, and a commit of another connection made
// meanwhile by the first read after the scope has ended.
class OutsideCommitsSeenOnce {
 public:
  OutsideCommitsSeenOnce();
  ~OutsideCommitsSeenOnce();
  OutsideCommitsSeenOnce(const OutsideCommitsSeenOnce&) = delete;
  OutsideCommitsSeenOnce& operator=(const OutsideCommitsSeenOnce&) = delete;
};

// What `load` answered the last time for `name` in the store of `scope_dir`, while no commit has
// changed `tables` since; otherwise `load` runs (outside any connection use) and its answer is
// kept. `name` must say everything the answer depends on besides the tables (the tenant, the
// register). A failure is never kept.
Result<std::shared_ptr<const Json>> read_until_changed(
    const std::filesystem::path& scope_dir, const std::string& name,
    std::initializer_list<std::string_view> tables, const std::function<Result<Json>()>& load);

}  // namespace pos
