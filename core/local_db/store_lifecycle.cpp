/*
 * Each function derives the store file's path from the scope directory and acts on state kept
 * elsewhere in the process: the initialised marks and the open connections. Opening prepares the
 * store first and only then queries it through its connection, while the other two undo that
 * state.
 */
#include "core/local_db/store_lifecycle.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_scope.h"

namespace pos {

namespace fs = std::filesystem;

Result<bool> open_local_store(const fs::path& scope_dir) {
  std::error_code ec;
  // Checked before the preparation, which could otherwise lay down a new store; a path that cannot
  // be examined also answers false.
  if (!fs::exists(store_file_path(scope_dir), ec)) return false;
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_file(*store, [](sqlite3* db) -> Result<bool> {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT 1", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    // Finalizing a null statement after a failed prepare does nothing, and rc still holds the
    // prepare or step result.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) return fail(lossy_utf8(sqlite3_errmsg(db)));
    return true;
  });
}

void clear_cached_state(const fs::path& scope_dir) {
  append_log_line(scope_dir, "INFO", "db", "clear_cached_state");
  forget_store_initialized(store_key_text(store_file_path(scope_dir)));
  forget_store_connection_state(scope_dir);
}

Status delete_local_store_files(const fs::path& scope_dir) {
  append_log_line(scope_dir, "INFO", "db", "clear_cached_state");
  fs::path store_file = store_file_path(scope_dir);
  std::string key = store_key_text(store_file);
  forget_removed_store(key);
  Status removed = remove_store_files(store_file);
  // A preparation that ran beside the removal found the old files and may have marked the store.
  forget_removed_store(key);
  // A failed removal is reported only after both forgets, so the mark is gone either way.
  return removed;
}

}  // namespace pos
