#pragma once
// The canonical row writer: the one place where entity members meet table columns. It reads the
// table's layout from the store, binds each column's camelCase member of the entity and writes the
// row, then the entity's child arrays as rows of the child tables. It runs on a connection the
// caller holds.
//
// A row is never deleted to be rewritten: rows of other tables point at it (customers' notes and
// consents, order items' modifiers) and a delete would cascade to them. New rows are written by
// an upsert on `id`, existing ones by an UPDATE of the columns the entity carries.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/local_db/bound_statement.h"

namespace pos {

// An entity member holding an array of child rows, their table, and the child table's column that
// holds the entity's id.
struct ChildTable {
  std::string_view field;
  std::string_view table;
  std::string_view parent_column;
  // Rows hanging off each child row (an order line's modifiers), carried as an array of the same
  // form under each child; none for most children.
  const ChildTable* nested = nullptr;
};

struct CollectionTable {
  std::string_view collection;
  std::string_view table;
  std::span<const ChildTable> children;
};

using RowValue = SqlValue;

// Bound in place of whatever the entity holds for that column.
struct ExtraColumn {
  std::string column;
  RowValue value;
};

// A table's column names in declaration order and its NOT NULL columns other than `id`, with each
// column's declared default as the schema writes it (absent when it has none).
struct TableLayout {
  std::vector<std::string> columns;
  std::set<std::string> not_null;
  std::map<std::string, std::string, std::less<>> defaults = {};
  // `id` is an INTEGER PRIMARY KEY, so it is the rowid itself.
  bool id_is_rowid = false;
};

struct RowStatement {
  std::string sql;
  SqlValues values;
};

// The statement that writes one row, or none when an update has nothing to set. `now` fills the
// NOT NULL `created_at` / `updated_at` of a new row that does not carry them.
std::optional<RowStatement> build_row_statement(std::string_view table, const TableLayout& layout,
                                                std::string_view id, const Json& object,
                                                bool existed,
                                                const std::vector<ExtraColumn>& extras,
                                                int64_t now);

// The table's layout in the connection's store, read once per store and table until the store's
// cached state is cleared (stores of one process may differ: a restored copy may be older). A
// missing table has an empty layout, which is never kept.
Result<TableLayout> cached_table_layout(sqlite3* db, std::string_view table);
// As cached_table_layout, for a table that only the store's schema lays down (at its preparation
// or a till's first publication, which forget the store's layouts): a missing table's empty
// layout is kept too, so a store of an industry without the table is not asked again.
Result<TableLayout> cached_schema_table_layout(sqlite3* db, std::string_view table);
// The layout cached_table_layout keeps for the store named by `store_key`, without a connection;
// none while it is not kept.
std::optional<TableLayout> kept_table_layout(const std::string& store_key, std::string_view table);
// Drops the cached layout of one table, in every store.
void forget_row_writer_layout(std::string_view table);
// Drops every cached layout of the store named by `store_key`.
void forget_store_layouts(const std::string& store_key);
// A count that moves on with every drop of kept layouts: something a caller built from a kept
// layout, read after this count, stays good while the count is the same.
uint64_t table_layouts_generation();

// Writes one row: an UPDATE of the carried columns when `existed`, else an upsert on `id`.
Status write_canonical_row(sqlite3* db, std::string_view table, std::string_view id,
                           const Json& object, bool existed,
                           const std::vector<ExtraColumn>& extras);
// The entity's row and, for each child array it carries, its child rows (children no longer in
// the array are deleted, the others upserted). Nothing is written when the table is missing.
Status write_collection_row(sqlite3* db, const CollectionTable& collection, std::string_view id,
                            const Json& entity, bool existed);
// The entity's child rows, then its row; missing tables are skipped.
Status delete_collection_row(sqlite3* db, const CollectionTable& collection, std::string_view id);

// How a new row meets another row on a second unique key.
enum class WholeRowForm : uint8_t {
  // The other row is deleted and the new one takes its place (INSERT OR REPLACE). Only for tables
  // no foreign key references, so the deletion takes nothing else with it.
  replacing,
  // The write fails with the store's UNIQUE text (409): rows of other tables point at the row.
  refusing,
};

// The row of `columns` (`id` first, each value bound as text or NULL) written whole: a new id
// inserts; an existing id keeps its row, whose named columns take the values, whose other columns
// return to their declared defaults except `kept` ones (NULL on a new row, unchanged on a
// rewrite), and which moves to the end of rowid order. Nothing pointing at the row is deleted or
// changed. A NULL for a NOT NULL column stores its declared default; without one the write fails.
// A named column the table lacks, or a missing table, fails with the store's text.
Status write_whole_row(sqlite3* db, std::string_view table, WholeRowForm form,
                       std::span<const std::string_view> columns,
                       const std::vector<std::optional<std::string>>& values,
                       std::span<const std::string_view> kept);

// Whether the table holds a row with this id (false for a missing table).
Result<bool> collection_row_exists(sqlite3* db, std::string_view table, std::string_view id);

}  // namespace pos
