#pragma once
// The one transaction over work on a held connection. Every all-or-nothing change of the store
// goes through in_transaction, so a failure anywhere, a COMMIT the store refuses (a deferred
// foreign key, a busy file) included, leaves no transaction open to swallow the next store call.
#include <sqlite3.h>

#include <type_traits>
#include <utility>

#include "core/base/result.h"

namespace pos {

// Writers take the write lock at BEGIN (immediate), so two writers never deadlock upgrading a
// read lock; deferred is for work that only reads.
enum class TransactionKind { deferred, immediate };

namespace transaction_detail {
Status begin(sqlite3* db, TransactionKind kind);
Status commit(sqlite3* db);
// ROLLBACK when the connection is inside a transaction; never fails towards the caller.
void roll_back_if_open(sqlite3* db);
}  // namespace transaction_detail

// Runs `work(db)` (returning Status or Result<T>) between BEGIN and COMMIT on the connection `db`
// the caller holds (inside with_connection / with_store_file). Rolls back when the work fails,
// when COMMIT fails and when the work throws (the exception then goes on to the caller).
template <typename Work>
auto in_transaction(sqlite3* db, TransactionKind kind, Work&& work)
    -> std::invoke_result_t<Work&, sqlite3*> {
  using Outcome = std::invoke_result_t<Work&, sqlite3*>;
  if (Status begun = transaction_detail::begin(db, kind); !begun.ok()) {
    return Outcome(std::move(begun).error());
  }
  try {
    Outcome outcome = work(db);
    if (!outcome.ok()) {
      transaction_detail::roll_back_if_open(db);
      return outcome;
    }
    if (Status committed = transaction_detail::commit(db); !committed.ok()) {
      transaction_detail::roll_back_if_open(db);
      return Outcome(std::move(committed).error());
    }
    return outcome;
  } catch (...) {
    transaction_detail::roll_back_if_open(db);
    throw;
  }
}

}  // namespace pos
