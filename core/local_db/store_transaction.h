#pragma once
// One writing transaction over the store of a scope: the store is prepared, its connection held
// for the whole work, and the work's statements commit together or not at all.
#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"
#include "core/local_db/transaction.h"

namespace pos {

// The entries in order on a held connection, each through the connection's statement cache: the
// number of rows they changed together, or the first failure's text. The caller owns the
// transaction around them.
Result<int64_t> run_statements_on(sqlite3* db, const std::vector<StatementEntry>& entries);

// Runs `work(db)` (returning Status or Result<T>) inside an immediate in_transaction on the
// scope's held connection. The work must use only `db`: another connection use from inside it
// would wait on the registry lock it already holds.
template <typename Work>
auto in_store_transaction(const std::filesystem::path& scope_dir, Work&& work)
    -> std::invoke_result_t<Work&, sqlite3*> {
  using Outcome = std::invoke_result_t<Work&, sqlite3*>;
  Result<std::filesystem::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return Outcome(std::move(store).error());
  return with_store_file(*store, [&](sqlite3* db) {
    return in_transaction(db, TransactionKind::immediate, work);
  });
}

}  // namespace pos
