#pragma once
// The migration runner: brings an existing store up to the current layout. Every step is
// harmless when its effect is already present, and each named migration is recorded in
// native_schema_migrations only after it succeeded, so an interrupted run repeats next time.
// All functions take the open store connection of the caller's connection use.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pos {

// The whole run: nothing on a store without `tenants`; otherwise the operational migrations
// (re-run as a set on a store that lacks the set's marker), the two foreign-key migrations, the
// lookup indexes and the sync journal triggers. Stops at the first failure.
Status run_schema_migrations(sqlite3* db);

// The named operational migrations, in order, each run once.
Status run_operational_migrations(sqlite3* db);

// The ids of the operational migrations, in their running order.
std::vector<std::string> operational_migration_ids();

Result<bool> is_schema_migration_applied(sqlite3* db, std::string_view id);
// Records (or refreshes the time of) a migration id.
Status record_schema_migration(sqlite3* db, std::string_view id);

// ALTER TABLE ... ADD COLUMN when `table` exists and lacks `column` (exact name comparison).
// `table`, `column` and `declaration` are the program's own fixed texts, never outside input.
Status add_column_if_missing(sqlite3* db, std::string_view table, std::string_view column,
                             std::string_view declaration);

// The table's column names in column order (empty for a missing table).
Result<std::vector<std::string>> table_column_names(sqlite3* db, std::string_view table);

// For the customer module's own table statements: initialises the store of `scope_dir`, then runs
// `batch` on its connection. The initialisation's or the batch's failure comes back.
Status run_customers_migration(const std::filesystem::path& scope_dir, const std::string& batch);

// The tenant-free lookup indexes, each only where its table exists.
Status ensure_lookup_indexes(sqlite3* db);

}  // namespace pos
