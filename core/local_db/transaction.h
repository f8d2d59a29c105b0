#pragma once
// Work on a store's held connection as one transaction: all of it stays, or none of it does.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/api_runtime/result.h"

namespace pos {

enum class TransactionKind : uint8_t {
  // Takes the write lock at BEGIN, so a writer cannot fail half-way on a lock held elsewhere.
  immediate,
  // Takes locks as the statements need them; for work that mostly reads.
  deferred,
};

// Initialises the store, then in one connection use runs BEGIN, `work(db)` and COMMIT. A failed
// `work` or a refused COMMIT rolls everything back and is returned as it came. The connection lock
// is held throughout and is not re-entrant: `work` may only use helpers that take the connection
// (execute_on, query_rows_on, write_collection_row...), never execute_sql and its kin.
Status in_transaction(const std::filesystem::path& scope_dir, TransactionKind kind,
                      const std::function<Status(sqlite3*)>& work);

}  // namespace pos
