#pragma once
// Statements with typed parameters (integer, real, text, NULL) for the document mappings and the
// row writer, which must keep the SQL type of every value they store.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace pos {

// std::monostate binds NULL.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;
using SqlValues = std::vector<SqlValue>;

inline SqlValue sql_text_or_null(const std::optional<std::string>& text) {
  return text ? SqlValue(*text) : SqlValue(std::monostate{});
}
inline SqlValue sql_integer_or_null(const std::optional<int64_t>& number) {
  return number ? SqlValue(*number) : SqlValue(std::monostate{});
}

// Prepares `sql` afresh, binds ?1..?n and runs it once; the number of rows it changed. Rows
// returned by the statement are stepped over.
Result<int64_t> run_statement(sqlite3* db, const std::string& sql, const SqlValues& values);
// As run_statement through the connection's statement cache (inside a connection use only).
Result<int64_t> run_cached_statement(sqlite3* db, const std::string& sql, const SqlValues& values);
// Runs the cached statement with ?1..?n bound, handing each row to `on_row` with the statement at
// it (inside a connection use only); the statement goes back to the cache reset.
Status step_cached_statement(sqlite3* db, const std::string& sql, const SqlValues& values,
                             const std::function<void(sqlite3_stmt*)>& on_row);
// As step_cached_statement, but stops at the first row for which `on_row` answers false, so a
// reader that has what it needs steps no further rows.
Status step_cached_statement_while(sqlite3* db, const std::string& sql, const SqlValues& values,
                                   const std::function<bool(sqlite3_stmt*)>& on_row);
// The first column of the first row as an integer; none without a row or for a non-integer.
Result<std::optional<int64_t>> query_single_integer(sqlite3* db, const std::string& sql,
                                                    const SqlValues& values);

}  // namespace pos
