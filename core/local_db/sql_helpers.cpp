#include "core/local_db/sql_helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <list>
#include <numeric>
#include <optional>

#include "core/base/lossy_text.h"
#include "core/base/text_helpers.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/rows_json_text.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_transaction.h"
#include "core/local_db/transaction.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Status check_parameter_count(sqlite3_stmt* stmt, size_t given) {
  auto expected = static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
  if (expected == given) return {};
  return fail("Wrong number of parameters: the statement expects " + std::to_string(expected) +
              ", " + std::to_string(given) + " given");
}

Status bind_write_params(sqlite3* db, sqlite3_stmt* stmt, const WriteParams& params) {
  Status counted = check_parameter_count(stmt, params.size());
  if (!counted.ok()) return counted;
  for (size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    int rc = params[i] ? sqlite3_bind_text64(stmt, index, params[i]->data(), params[i]->size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8)
                       : sqlite3_bind_null(stmt, index);
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db));
  }
  return {};
}

Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt, column);
      return std::isfinite(value) ? Json(value) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      int size = sqlite3_column_bytes(stmt, column);
      return lossy_utf8(std::string_view(text != nullptr ? text : "", static_cast<size_t>(size)));
    }
    default:  // NULL and BLOB
      return nullptr;
  }
}

// Initialises the store and runs `work` in one connection use of its file.
template <typename Work>
auto with_initialized_store(const fs::path& scope_dir, Work&& work)
    -> std::invoke_result_t<Work&, sqlite3*> {
  Result<std::shared_ptr<const StoreLocation>> store = initialized_store(scope_dir);
  if (!store.ok()) return std::move(store).error();
  return with_store_location(**store, std::forward<Work>(work));
}

}  // namespace

std::string sqlite_error_text(sqlite3* db) {
  return db != nullptr ? lossy_utf8(sqlite3_errmsg(db)) : std::string("out of memory");
}

Result<int64_t> execute_on(sqlite3* db, const std::string& sql, const WriteParams& params) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(sqlite_error_text(db));
  }
  if (raw == nullptr) return fail("Statement text holds no statement");
  StatementHandle stmt(raw);
  Status bound = bind_write_params(db, raw, params);
  if (!bound.ok()) return std::move(bound).error();
  int rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) return fail("Statement returned rows where none were expected");
  if (rc != SQLITE_DONE) return fail(sqlite_error_text(db));
  return static_cast<int64_t>(sqlite3_changes64(db));
}

Result<int64_t> run_statements_on(sqlite3* db, const std::vector<StatementEntry>& entries) {
  int64_t changed = 0;
  for (const auto& entry : entries) {
    Result<sqlite3_stmt*> prepared = prepare_cached(db, entry.sql);
    if (!prepared.ok()) return std::move(prepared).error();
    sqlite3_stmt* stmt = *prepared;
    Status bound = bind_write_params(db, stmt, entry.params);
    int rc = bound.ok() ? sqlite3_step(stmt) : SQLITE_OK;
    Status outcome = bound;
    if (bound.ok() && rc == SQLITE_ROW) outcome = fail("Statement returned rows where none were expected");
    else if (bound.ok() && rc != SQLITE_DONE) outcome = fail(sqlite_error_text(db));
    if (outcome.ok()) changed += static_cast<int64_t>(sqlite3_changes64(db));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!outcome.ok()) return std::move(outcome).error();
  }
  return changed;
}

namespace {

// Runs the cached statement with its text parameters: `on_first_row` gets the statement (as the
// cache gave it) at its first row, `on_row` each row with the statement at it. The columns are
// read after the first step: a kept statement that step prepared again (the schema changed since
// its last run) names its new columns only from then on.
template <typename OnFirstRow, typename OnRow>
Status step_statement_rows(sqlite3* db, const std::string& sql, const std::vector<std::string>& params,
                           OnFirstRow&& on_first_row, OnRow&& on_row) {
  Result<CachedStatement> prepared = prepare_cached_statement(db, sql);
  if (!prepared.ok()) return std::move(prepared).error();
  sqlite3_stmt* stmt = prepared->stmt;
  // The cached statement is reset on every way out, so it holds no read lock while idle.
  struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  } reset_on_exit{stmt};

  Status counted = check_parameter_count(stmt, params.size());
  if (!counted.ok()) return std::move(counted).error();
  for (size_t i = 0; i < params.size(); ++i) {
    if (sqlite3_bind_text64(stmt, static_cast<int>(i) + 1, params[i].data(), params[i].size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
      return fail(sqlite_error_text(db));
    }
  }
  int columns = -1;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(sqlite_error_text(db));
    if (columns < 0) {
      columns = sqlite3_column_count(stmt);
      on_first_row(*prepared);
    }
    on_row(stmt, columns);
  }
  return {};
}

// The statement's column names in camelCase.
std::vector<std::string> camel_column_names(sqlite3_stmt* stmt) {
  const int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    names.push_back(snake_to_camel(lossy_utf8(name != nullptr ? name : "")));
  }
  return names;
}

// As step_statement_rows: `on_names` gets the camelCase column names once, at the first row.
template <typename OnNames, typename OnRow>
Status step_rows_on(sqlite3* db, const std::string& sql, const std::vector<std::string>& params,
                    OnNames&& on_names, OnRow&& on_row) {
  return step_statement_rows(
      db, sql, params,
      [&](const CachedStatement& prepared) { on_names(camel_column_names(prepared.stmt)); },
      std::forward<OnRow>(on_row));
}

}  // namespace

Result<std::vector<Json>> query_rows_on(sqlite3* db, const std::string& sql,
                                        const std::vector<std::string>& params) {
  std::vector<std::string> names;
  std::vector<Json> rows;
  Status stepped = step_rows_on(
      db, sql, params, [&](std::vector<std::string> found) { names = std::move(found); },
      [&](sqlite3_stmt* stmt, int columns) {
        Json row = Json::object();
        for (int c = 0; c < columns; ++c) row[names[static_cast<size_t>(c)]] = column_value(stmt, c);
        rows.push_back(std::move(row));
      });
  if (!stepped.ok()) return std::move(stepped).error();
  return rows;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A JSON string of valid UTF-8, escaped as the JSON serialiser escapes it: the two-letter forms
// for quote, backslash, backspace, tab, newline, form feed and carriage return, \u00xx for the
// other control characters, every other byte as it is.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out.append("u00");
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0x0F]);
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out.push_back('"');
}

// True when the text is ASCII with nothing to escape: it goes into the answer as it is.
bool is_plain_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The column's value as column_value gives it, written as the JSON serialiser writes that value.
// The value is read through its column's sqlite3_value: the registry lock keeps every other
// thread off the connection, so the value needs no lock of its own.
void append_column_json(std::string& out, sqlite3_stmt* stmt, int column) {
  char number[64];
  sqlite3_value* value = sqlite3_column_value(stmt, column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: {
      auto [end, ec] = std::to_chars(number, number + sizeof number, sqlite3_value_int64(value));
      out.append(number, end);
      return;
    }
    case SQLITE_FLOAT: {
      double real = sqlite3_value_double(value);
      if (!std::isfinite(real)) break;
      char* end = nlohmann::detail::to_chars(number, number + sizeof number, real);
      out.append(number, end);
      return;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      std::string_view bytes(text != nullptr ? text : "", static_cast<size_t>(sqlite3_value_bytes(value)));
      if (is_plain_ascii(bytes)) {
        out.push_back('"');
        out.append(bytes);
        out.push_back('"');
      } else if (is_ascii(bytes)) {
        append_json_string(out, bytes);
      } else {
        append_json_string(out, lossy_utf8(bytes));
      }
      return;
    }
    default:
      break;
  }
  out.append("null");
}

// How a statement's rows are written as objects: the members in the order an object keeps them
// (by camelCase name, one column per name, the last), each name written once as "name":. It
// follows from the column names alone, so it is kept by the statement that named them (see
// CachedStatement): working it out, or only comparing the names, for every request cost more than
// writing a small answer's row.
struct JsonRowLayout {
  uint64_t statement_serial = 0;
  int reprepares = 0;
  std::vector<int> members;
  std::vector<std::string> member_keys;
  size_t row_bytes = 0;  // the text of the last row written, to size the next answer's text
};

JsonRowLayout layout_of(sqlite3_stmt* stmt) {
  JsonRowLayout layout;
  const std::vector<std::string> names = camel_column_names(stmt);
  std::vector<int> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return names[static_cast<size_t>(a)] < names[static_cast<size_t>(b)];
  });
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& name = names[static_cast<size_t>(order[i])];
    if (i + 1 < order.size() && names[static_cast<size_t>(order[i + 1])] == name) continue;
    layout.members.push_back(order[i]);
    std::string key;
    append_json_string(key, name);
    key.push_back(':');
    layout.member_keys.push_back(std::move(key));
  }
  return layout;
}

// The layouts this thread used last, newest first; a statement prepared anew, or re-prepared after
// a schema change (a table that gained a column), finds none and gets its own.
constexpr size_t kKeptRowLayouts = 32;

JsonRowLayout& json_row_layout(const CachedStatement& prepared) {
  thread_local std::list<JsonRowLayout> kept;
  const int reprepares = sqlite3_stmt_status(prepared.stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->statement_serial != prepared.serial || it->reprepares != reprepares) continue;
    kept.splice(kept.begin(), kept, it);
    return kept.front();
  }
  kept.push_front(layout_of(prepared.stmt));
  kept.front().statement_serial = prepared.serial;
  kept.front().reprepares = reprepares;
  if (kept.size() > kKeptRowLayouts) kept.pop_back();
  return kept.front();
}

}  // namespace

Result<RowsJsonText> query_rows_json_text(const fs::path& scope_dir, const std::string& sql,
                                          const std::vector<std::string>& params) {
  return with_initialized_store(
      scope_dir, [&](sqlite3* db) { return query_rows_json_text_on(db, sql, params); });
}

Result<RowsJsonText> query_rows_json_text_on(sqlite3* db, const std::string& sql,
                                             const std::vector<std::string>& params) {
  RowsJsonText out;
  out.text.push_back('[');
  JsonRowLayout* layout = nullptr;
  Status stepped = step_statement_rows(
      db, sql, params,
      [&](const CachedStatement& prepared) {
        layout = &json_row_layout(prepared);
        // Room for a row like the last one: the text then grows once, not at every doubling.
        out.text.reserve(layout->row_bytes + 2);
      },
      [&](sqlite3_stmt* stmt, int) {
        const size_t row_start = out.text.size();
        if (out.rows > 0) out.text.push_back(',');
        out.text.push_back('{');
        for (size_t m = 0; m < layout->members.size(); ++m) {
          if (m > 0) out.text.push_back(',');
          out.text.append(layout->member_keys[m]);
          append_column_json(out.text, stmt, layout->members[m]);
        }
        out.text.push_back('}');
        layout->row_bytes = out.text.size() - row_start;
        ++out.rows;
      });
  if (!stepped.ok()) return std::move(stepped).error();
  out.text.push_back(']');
  return out;
}

Status run_batch(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message != nullptr ? lossy_utf8(message) : sqlite_error_text(db);
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<bool> table_exists(sqlite3* db, std::string_view table_name) {
  static const std::string sql =
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1";
  // Asked for every record a sync pass reads: inside a connection use the statement is kept.
  StatementHandle fresh;
  sqlite3_stmt* stmt = nullptr;
  if (Result<sqlite3_stmt*> cached = prepare_cached(db, sql); cached.ok()) {
    stmt = *cached;
  } else {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(sqlite_error_text(db));
    }
    fresh.reset(stmt);
  }
  sqlite3_bind_text64(stmt, 1, table_name.data(), table_name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error_text(db));
}

Result<int64_t> execute_sql(const fs::path& scope_dir, const std::string& sql,
                            const WriteParams& params) {
  return with_initialized_store(scope_dir, [&](sqlite3* db) { return execute_on(db, sql, params); });
}

Result<std::vector<Json>> query_rows_json(const fs::path& scope_dir, const std::string& sql,
                                          const std::vector<std::string>& params) {
  return with_initialized_store(scope_dir,
                                [&](sqlite3* db) { return query_rows_on(db, sql, params); });
}

Result<ScalarRows> query_scalar_rows(const fs::path& scope_dir, const std::string& sql,
                                     const std::vector<std::string>& params) {
  return with_initialized_store(scope_dir, [&](sqlite3* db) -> Result<ScalarRows> {
    ScalarRows table;
    Status stepped = step_rows_on(
        db, sql, params, [&](std::vector<std::string> names) { table.names = std::move(names); },
        [&](sqlite3_stmt* stmt, int columns) {
          std::vector<Json> row;
          row.reserve(static_cast<size_t>(columns));
          for (int c = 0; c < columns; ++c) row.push_back(column_value(stmt, c));
          table.rows.push_back(std::move(row));
        });
    if (!stepped.ok()) return std::move(stepped).error();
    return table;
  });
}

Status with_transaction(const fs::path& scope_dir, const std::vector<StatementEntry>& entries) {
  if (entries.empty()) return {};
  return with_initialized_store(scope_dir, [&](sqlite3* db) {
    return in_transaction(db, TransactionKind::immediate,
                          [&](sqlite3* held) -> Status {
                            Result<int64_t> ran = run_statements_on(held, entries);
                            if (!ran.ok()) return std::move(ran).error();
                            return {};
                          });
  });
}

Status with_durable_transaction(const fs::path& scope_dir,
                                const std::vector<StatementEntry>& entries) {
  if (entries.empty()) return {};
  return with_initialized_store(scope_dir, [&](sqlite3* db) -> Status {
    Status full = run_batch(db, "PRAGMA synchronous = FULL;");
    Status ran = full;
    if (full.ok()) {
      ran = in_transaction(db, TransactionKind::immediate,
                           [&](sqlite3* held) -> Status {
                            Result<int64_t> ran = run_statements_on(held, entries);
                            if (!ran.ok()) return std::move(ran).error();
                            return {};
                          });
    }
    // The connection goes back to NORMAL whatever happened, also when the switch itself failed.
    Status restored = run_batch(db, "PRAGMA synchronous = NORMAL;");
    if (!ran.ok()) return ran;
    return restored;
  });
}

std::string snake_to_camel(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool upper_next = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '_') {
      upper_next = true;
      ++i;
      continue;
    }
    size_t start = i;
    bool valid = true;
    char32_t cp = next_code_point(text, i, valid);
    if (upper_next && valid) {
      append_upper(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
    upper_next = false;
  }
  return out;
}

}  // namespace pos
