/*
 * Corrects foreign keys by editing a table's stored CREATE TABLE text line by line and then
 * rebuilding the table from the edited text. Each migration first checks its recorded id, then
 * derives the corrected text. When nothing needs changing it records the id at once. Otherwise the
 * rebuild runs with foreign keys off, in one immediate transaction that also records the id, so
 * the mark and the rebuilt tables commit together. The text helpers expect each foreign key on a
 * line of its own, and a constraint written elsewhere in a line is left as it is.
 */
#include "core/local_db/fk_migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/local_db/migrations.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_layout_cache.h"
#include "core/local_db/transaction.h"

namespace pos {
namespace {

// These ids are the keys stored in native_schema_migrations. Changing one makes stores that
// already ran the migration examine their tables again.
constexpr std::string_view kHistoryMigration = "history_fk_no_cascade_v1";
constexpr std::string_view kOrderItemsMigration = "order_items_drop_product_cascade_v1";

struct HistoryFkTarget {
  std::string_view table;
  std::string_view column;
  // True removes the whole foreign key line; false keeps the reference and changes its delete
  // action to NO ACTION.
  bool drop;
};

// History outlives what it points to: sales, tenders and fiscal records keep NO ACTION, and lines
// that carry their own product name and price lose the product reference altogether.
constexpr std::array<HistoryFkTarget, 11> kHistoryFkTargets{{
    {"orders", "register_id", false},
    {"payments", "order_id", false},
    {"fbr_invoices", "order_id", false},
    {"fiscal_exchange_logs", "order_id", false},
    {"fiscal_exchange_logs", "invoice_record_id", false},
    {"returns", "original_order_id", false},
    {"return_items", "product_id", true},
    {"stocktake_lines", "product_id", true},
    {"inventory_reservations", "product_id", true},
    {"recall_items", "product_id", true},
    {"product_batches", "product_id", true},
}};

// Changes ASCII letters alone and is independent of the locale, so lowered text keeps its byte
// length and offsets found in it also fit the original.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Strips identifier quotes, spaces and tabs so that differently quoted texts compare alike: "
// FOREIGN KEY (`order_id`) REFERENCES `orders`(`id`)" becomes
// "foreignkey(order_id)referencesorders(id)". The result is for matching and is never written
// back.
std::string normalized_line(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '`' || c == '"' || c == '[' || c == ']' || c == ' ' || c == '\t') continue;
    out += ascii_lower(c);
  }
  return out;
}

struct SplitText {
  std::vector<std::string> lines;
  std::string separator;
};

// One CR LF anywhere makes CR LF the separator for the whole text. "a\r\nb" gives the lines "a"
// and "b"; text ending in a line break gives a last empty line, so joining restores that break.
// Empty text gives one empty line.
SplitText split_lines(std::string_view text) {
  SplitText out;
  out.separator = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string join_lines(const SplitText& split) {
  std::string out;
  for (size_t i = 0; i < split.lines.size(); ++i) {
    if (i > 0) out += split.separator;
    out += split.lines[i];
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Removes line `index` and keeps the definition list valid: when what follows the removed line
// closes the list (")") or continues it with a leading comma (a column added later by ALTER TABLE
// is appended as ", <column>"), the line before loses its trailing comma.
std::string remove_line(SplitText split, size_t index) {
  split.lines.erase(split.lines.begin() + static_cast<std::ptrdiff_t>(index));
  // After the erase, `index` names the line that followed the removed one. With no line before or
  // after it there is no comma to settle.
  if (index > 0 && index < split.lines.size()) {
    const std::string& next = split.lines[index];
    size_t first = 0;
    while (first < next.size() && is_space(next[first])) ++first;
    // With "qty int,", the foreign key line and ")", removing the middle line would leave "qty
    // int," before ")", which SQLite rejects; the comma goes and "qty int" stays. If another
    // definition follows, the comma is still needed and is kept.
    const bool closes_or_continues =
        first < next.size() && (next[first] == ')' || next[first] == ',');
    std::string& before = split.lines[index - 1];
    size_t last = before.size();
    while (last > 0 && is_space(before[last - 1])) --last;
    if (closes_or_continues && last > 0 && before[last - 1] == ',') before.resize(last - 1);
  }
  return join_lines(split);
}

std::string quoted_column_list(const std::vector<std::string>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + columns[i] + '"';
  }
  return out;
}

// Gives an empty string when the table has no entry. The rewriting functions find no matching line
// in that and return none.
Result<std::string> create_sql_of(sqlite3* db, std::string_view table) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  std::string sql;
  if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
    sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(sqlite_error_text(db));
  return sql;
}

struct SavedObject {
  std::string type;
  std::string sql;
};

// The query must bind the table name as ?1 and return type and sql, neither of them NULL, because
// both are turned into strings unchecked. Indexes that SQLite makes itself for PRIMARY KEY or
// UNIQUE have NULL sql; the callers filter them out, and the new CREATE TABLE makes them again.
Result<std::vector<SavedObject>> saved_objects(sqlite3* db, std::string_view table,
                                               const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::vector<SavedObject> out;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))});
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite_error_text(db));
  return out;
}

// The copy, drop, re-create and refill of one table; the caller re-creates its indexes.
Status copy_into_corrected(sqlite3* db, std::string_view table, std::string_view copy_name,
                           std::string_view corrected_sql) {
  // The names are read while the old table still exists. Listing them on both sides of the refill
  // matches values by column name and not by position.
  Result<std::vector<std::string>> columns = table_column_names(db, table);
  if (!columns.ok()) return columns.error();
  const std::string list = quoted_column_list(*columns);
  // The corrected text still creates the table under its original name, so the rows wait in a
  // plain copy while the old table is dropped. The copy carries no keys or constraints and goes
  // once the rows are back.
  return run_batch(db, fmt::format("CREATE TABLE \"{1}\" AS SELECT * FROM \"{0}\";\n"
                                   "DROP TABLE \"{0}\";\n"
                                   "{2};\n"
                                   "INSERT INTO \"{0}\" ({3}) SELECT {3} FROM \"{1}\";\n"
                                   "DROP TABLE \"{1}\";",
                                   table, copy_name, corrected_sql, list));
}

Status rebuild_table_keep_indexes(
    sqlite3* db, const std::vector<std::pair<std::string, std::string>>& work_list) {
  return in_transaction(db, TransactionKind::immediate, [&](sqlite3*) -> Status {
    for (const auto& [table, corrected] : work_list) {
      // Dropping a table also drops its indexes and triggers, so their SQL has to be read before
      // the copy starts.
      Result<std::vector<SavedObject>> saved = saved_objects(
          db, table,
          "SELECT type, sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND "
          "tbl_name = ?1 AND sql IS NOT NULL");
      if (!saved.ok()) return saved.error();
      if (Status s = copy_into_corrected(db, table, table + "_fk_rebuild", corrected); !s.ok()) {
        return s;
      }
      // Running these after the refill means that the table's own triggers do not fire for the
      // rows being put back.
      for (std::string_view kind : {"index", "trigger"}) {
        for (const SavedObject& object : *saved) {
          if (object.type != kind) continue;
          if (Status s = run_batch(db, object.sql + ";"); !s.ok()) return s;
        }
      }
      forget_table_columns(table);
    }
    // Recorded after the last table and inside the transaction, so the id cannot be committed with
    // part of the work list undone.
    return record_schema_migration(db, kHistoryMigration);
  });
}

Status rebuild_order_items(sqlite3* db, const std::string& corrected,
                           const std::vector<SavedObject>& indexes) {
  return in_transaction(db, TransactionKind::immediate, [&](sqlite3*) -> Status {
    if (Status s = copy_into_corrected(db, "order_items", "order_items_rebuild", corrected);
        !s.ok()) {
      return s;
    }
    for (const SavedObject& index : indexes) {
      if (Status s = run_batch(db, index.sql + ";"); !s.ok()) return s;
    }
    return record_schema_migration(db, kOrderItemsMigration);
  });
}

// Foreign keys can only be switched off outside a transaction, and they are switched back on
// whatever the rebuild did.
template <typename Rebuild>
Status with_foreign_keys_off(sqlite3* db, Rebuild&& rebuild) {
  if (Status s = run_batch(db, "PRAGMA foreign_keys = OFF;"); !s.ok()) return s;
  Status rebuilt = rebuild();
  Status restored = run_batch(db, "PRAGMA foreign_keys = ON;");
  // A rebuild error takes precedence over an error from switching foreign keys back on.
  if (!rebuilt.ok()) return rebuilt;
  return restored;
}

// SQLite leaves autocommit mode at BEGIN, so zero means a transaction is open. This overload is
// told apart from the one that runs a callback by its single argument.
bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

}  // namespace

std::optional<std::string> rewrite_fk_on_delete(std::string_view create_sql,
                                                std::string_view column, bool drop) {
  SplitText split = split_lines(create_sql);
  // The closing parenthesis is part of the prefix, so "order_id" matches neither a longer column
  // name nor a key over several columns.
  const std::string prefix = "foreignkey(" + lowered(column) + ")";
  for (size_t i = 0; i < split.lines.size(); ++i) {
    const std::string norm = normalized_line(split.lines[i]);
    if (!norm.starts_with(prefix) || norm.find("ondeletecascade") == std::string::npos) continue;
    if (drop) return remove_line(std::move(split), i);
    std::string& line = split.lines[i];
    const size_t at = lowered(line).find("on delete cascade");
    if (at == std::string::npos) return std::nullopt;
    // 17 is the length of "on delete cascade". The text on either side, such as a trailing comma,
    // keeps its original case and quoting.
    line = line.substr(0, at) + "ON DELETE NO ACTION" + line.substr(at + 17);
    return join_lines(split);
  }
  return std::nullopt;
}

// Matches whatever the delete action is, unlike rewrite_fk_on_delete, which needs a cascade. The
// parenthesis after "products" keeps out tables whose names merely begin with it.
std::optional<std::string> drop_product_fk_line(std::string_view create_sql) {
  SplitText split = split_lines(create_sql);
  for (size_t i = 0; i < split.lines.size(); ++i) {
    const std::string norm = normalized_line(split.lines[i]);
    if (norm.starts_with("foreignkey(product_id)") &&
        norm.find("referencesproducts(") != std::string::npos) {
      return remove_line(std::move(split), i);
    }
  }
  return std::nullopt;
}

// Recording the id needs native_schema_migrations to exist; run_schema_migrations creates it
// before calling this. Targets whose table is missing are skipped and do not stop the id from
// being recorded.
Status migrate_history_fk_no_cascade(sqlite3* db) {
  Result<bool> applied = is_schema_migration_applied(db, kHistoryMigration);
  if (!applied.ok()) return applied.error();
  if (*applied) return {};
  std::vector<std::pair<std::string, std::string>> work_list;
  for (const HistoryFkTarget& target : kHistoryFkTargets) {
    Result<bool> present = table_exists(db, target.table);
    if (!present.ok()) return present.error();
    if (!*present) continue;
    // A table may have several targets. For fiscal_exchange_logs the second one,
    // invoice_record_id, edits the text already corrected for order_id, so both changes reach the
    // table in a single rebuild.
    auto queued = std::find_if(work_list.begin(), work_list.end(),
                               [&](const auto& entry) { return entry.first == target.table; });
    std::string current;
    if (queued != work_list.end()) {
      current = queued->second;
    } else {
      Result<std::string> sql = create_sql_of(db, target.table);
      if (!sql.ok()) return sql.error();
      current = std::move(*sql);
    }
    std::optional<std::string> rewritten =
        rewrite_fk_on_delete(current, target.column, target.drop);
    if (!rewritten) continue;
    if (queued != work_list.end()) {
      queued->second = std::move(*rewritten);
    } else {
      work_list.emplace_back(std::string(target.table), std::move(*rewritten));
    }
  }
  if (work_list.empty()) return record_schema_migration(db, kHistoryMigration);
  // Returns success, so the caller's remaining schema steps still run.
  if (in_transaction(db)) return {};
  return with_foreign_keys_off(db, [&] { return rebuild_table_keep_indexes(db, work_list); });
}

Status migrate_order_items_drop_product_cascade(sqlite3* db) {
  Result<bool> applied = is_schema_migration_applied(db, kOrderItemsMigration);
  if (!applied.ok()) return applied.error();
  if (*applied) return {};
  Result<bool> present = table_exists(db, "order_items");
  if (!present.ok()) return present.error();
  // Leaves the id unrecorded, so a store that gains order_items later is still examined.
  if (!*present) return {};
  Result<std::string> sql = create_sql_of(db, "order_items");
  if (!sql.ok()) return sql.error();
  std::optional<std::string> corrected = drop_product_fk_line(*sql);
  // No product reference is left to remove, so recording the id spares later runs from reading the
  // table's text again.
  if (!corrected) return record_schema_migration(db, kOrderItemsMigration);
  if (in_transaction(db)) return {};
  Result<std::vector<SavedObject>> indexes = saved_objects(
      db, "order_items",
      "SELECT type, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS "
      "NOT NULL");
  if (!indexes.ok()) return indexes.error();
  Status done =
      with_foreign_keys_off(db, [&] { return rebuild_order_items(db, *corrected, *indexes); });
  if (done.ok()) forget_table_columns("order_items");
  return done;
}

}  // namespace pos
