/*
 * Supplies the BEGIN, COMMIT and conditional ROLLBACK that in_transaction strings together.
 */
#include "core/local_db/transaction.h"

#include "core/local_db/sql_helpers.h"

namespace pos::transaction_detail {

Status begin(sqlite3* db, TransactionKind kind) {
  return run_batch(db, kind == TransactionKind::immediate ? "BEGIN IMMEDIATE;" : "BEGIN DEFERRED;");
}

Status commit(sqlite3* db) { return run_batch(db, "COMMIT;"); }

void roll_back_if_open(sqlite3* db) {
  // Autocommit is 0 only inside a transaction; SQLite may have rolled back by itself already.
  if (sqlite3_get_autocommit(db) == 0) (void)run_batch(db, "ROLLBACK;");
}

}  // namespace pos::transaction_detail
