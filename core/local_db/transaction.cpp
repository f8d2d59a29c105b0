#include "core/local_db/transaction.h"

#include <utility>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"

namespace pos {

Status in_transaction(const std::filesystem::path& scope_dir, TransactionKind kind,
                      const std::function<Status(sqlite3*)>& work) {
  Result<std::filesystem::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_file(*store, [&](sqlite3* db) -> Status {
    Status begun = run_batch(
        db, kind == TransactionKind::immediate ? "BEGIN IMMEDIATE;" : "BEGIN DEFERRED;");
    if (!begun.ok()) return begun;
    Status worked = work(db);
    Status ended = worked.ok() ? run_batch(db, "COMMIT;") : run_batch(db, "ROLLBACK;");
    // A refused COMMIT (a deferred foreign key, a busy file) leaves the transaction open; the
    // store calls that follow on this shared connection must not land inside it.
    if (sqlite3_get_autocommit(db) == 0) (void)run_batch(db, "ROLLBACK;");
    if (!worked.ok()) return worked;
    return ended;
  });
}

}  // namespace pos
