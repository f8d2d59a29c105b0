/*
 * Runs SQL with typed values along one route: obtain a statement, check and bind the values, then
 * step it. run_statement and query_single_integer prepare a statement of their own and finalize it
 * on return, while the cached functions borrow one from prepare_cached and give it back reset. A
 * failure in binding or stepping is turned into text while the statement is still held, before its
 * guard finalizes or resets it.
 */
#include "core/local_db/bound_statement.h"

#include <memory>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A cached statement goes back to the cache reset, so it holds no lock while idle.
struct ResetOnExit {
  // Borrowed from the cache, so it is reset here but never finalized.
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    // sqlite3_reset keeps the bindings, so without this the idle statement would hold on to the
    // last caller's values.
    sqlite3_clear_bindings(stmt);
  }
};

Status bind_values(sqlite3* db, sqlite3_stmt* stmt, const SqlValues& values) {
  // SQLite reports the highest parameter index, so a statement using ?1 twice expects one value.
  // Parameters left unbound would silently read as NULL, hence the exact match.
  auto expected = static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
  if (expected != values.size()) {
    return fail("Wrong number of parameters: the statement expects " + std::to_string(expected) +
                ", " + std::to_string(values.size()) + " given");
  }
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    const SqlValue& value = values[i];
    int rc = SQLITE_OK;
    if (const auto* integer = std::get_if<int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, index, *real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so `values` need not outlive the call; the
      // explicit length keeps embedded zero bytes.
      rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db));
  }
  return {};
}

Result<int64_t> step_to_end(sqlite3* db, sqlite3_stmt* stmt) {
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) continue;
    // Counts rows changed directly by the latest INSERT, UPDATE or DELETE, not those changed by
    // triggers or foreign key actions.
    if (rc == SQLITE_DONE) return static_cast<int64_t>(sqlite3_changes64(db));
    return fail(sqlite_error_text(db));
  }
}

Result<StatementHandle> prepare_fresh(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(sqlite_error_text(db));
  }
  // Empty or comment-only text prepares with SQLITE_OK and a null statement.
  if (raw == nullptr) return fail("Statement text holds no statement");
  return StatementHandle(raw);
}

}  // namespace

Result<int64_t> run_statement(sqlite3* db, const std::string& sql, const SqlValues& values) {
  Result<StatementHandle> stmt = prepare_fresh(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  Status bound = bind_values(db, stmt->get(), values);
  if (!bound.ok()) return std::move(bound).error();
  return step_to_end(db, stmt->get());
}

Result<int64_t> run_cached_statement(sqlite3* db, const std::string& sql, const SqlValues& values) {
  Result<sqlite3_stmt*> prepared = prepare_cached(db, sql);
  if (!prepared.ok()) return std::move(prepared).error();
  ResetOnExit reset{*prepared};
  Status bound = bind_values(db, *prepared, values);
  if (!bound.ok()) return std::move(bound).error();
  return step_to_end(db, *prepared);
}

Status step_cached_statement(sqlite3* db, const std::string& sql, const SqlValues& values,
                             const std::function<void(sqlite3_stmt*)>& on_row) {
  // The wrapper answers true for each row, so the loop ends only at the last row or on an error.
  return step_cached_statement_while(db, sql, values, [&](sqlite3_stmt* stmt) {
    on_row(stmt);
    return true;
  });
}

Status step_cached_statement_while(sqlite3* db, const std::string& sql, const SqlValues& values,
                                   const std::function<bool(sqlite3_stmt*)>& on_row) {
  Result<sqlite3_stmt*> prepared = prepare_cached(db, sql);
  if (!prepared.ok()) return std::move(prepared).error();
  ResetOnExit reset{*prepared};
  Status bound = bind_values(db, *prepared, values);
  if (!bound.ok()) return std::move(bound).error();
  for (;;) {
    int rc = sqlite3_step(*prepared);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(sqlite_error_text(db));
    // Stopping early leaves the statement on a row; the guard's reset ends that read.
    if (!on_row(*prepared)) return {};
  }
}

Result<std::optional<int64_t>> query_single_integer(sqlite3* db, const std::string& sql,
                                                    const SqlValues& values) {
  Result<StatementHandle> stmt = prepare_fresh(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  Status bound = bind_values(db, stmt->get(), values);
  if (!bound.ok()) return std::move(bound).error();
  int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::optional<int64_t>();
  if (rc != SQLITE_ROW) return fail(sqlite_error_text(db));
  // Checked before reading, because sqlite3_column_int64 would turn NULL into 0: MAX(x) over no
  // rows gives none, not 0.
  if (sqlite3_column_type(stmt->get(), 0) != SQLITE_INTEGER) return std::optional<int64_t>();
  return std::optional<int64_t>(sqlite3_column_int64(stmt->get(), 0));
}

}  // namespace pos
