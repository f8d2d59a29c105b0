#pragma once
// The helpers that carry almost all database traffic: plain SQL text with positional parameters
// (?1, ?2, ...) in, plain values or one line of error text out.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// A present text binds as TEXT (numbers as their decimal text), an absent one as NULL.
using WriteParam = std::optional<std::string>;
using WriteParams = std::vector<WriteParam>;

struct StatementEntry {
  std::string sql;
  WriteParams params;
};

// Each of these initialises the store first, then runs inside one connection use.
// One statement that returns no rows; the number of rows it changed.
Result<int64_t> execute_sql(const std::filesystem::path& scope_dir, const std::string& sql,
                            const WriteParams& params);
// A statement's rows as bare values, for answers too large to build an object per row: the
// camelCase column names in statement order, and each row's values in that order (the values
// query_rows_json gives).
struct ScalarRows {
  std::vector<std::string> names;
  std::vector<std::vector<Json>> rows;
};
Result<ScalarRows> query_scalar_rows(const std::filesystem::path& scope_dir, const std::string& sql,
                                     const std::vector<std::string>& params);
// Every row as an object whose members are the camelCase column names, sorted by name.
Result<std::vector<Json>> query_rows_json(const std::filesystem::path& scope_dir,
                                          const std::string& sql,
                                          const std::vector<std::string>& params);
// All entries or none, in one immediate in_transaction. An empty list touches nothing.
Status with_transaction(const std::filesystem::path& scope_dir,
                        const std::vector<StatementEntry>& entries);
// As with_transaction, committed with synchronous = FULL; the connection returns to NORMAL.
Status with_durable_transaction(const std::filesystem::path& scope_dir,
                                const std::vector<StatementEntry>& entries);

// The same steps on a connection already held (inside a connection use).
Result<int64_t> execute_on(sqlite3* db, const std::string& sql, const WriteParams& params);
Result<std::vector<Json>> query_rows_on(sqlite3* db, const std::string& sql,
                                        const std::vector<std::string>& params);
// Runs a batch of statements (sqlite3_exec); the first failure's text.
Status run_batch(sqlite3* db, const std::string& sql);
Result<bool> table_exists(sqlite3* db, std::string_view table_name);

// The connection's last error message as text.
std::string sqlite_error_text(sqlite3* db);

// "created_at" -> "createdAt": underscores dropped, the character after a run of them upper-cased
// (full Unicode mapping, so "ß" becomes "SS").
std::string snake_to_camel(std::string_view text);

}  // namespace pos
