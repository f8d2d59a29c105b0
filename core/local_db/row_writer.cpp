#include "core/local_db/row_writer.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_set>

#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Keyed by store and table: stores of one process need not share a layout (a store restored from
// an older copy has the older tables). A migration that changes a table drops its entries; clearing
// a store's cached state or replacing its file drops the store's.
std::mutex layout_mutex;
std::map<std::pair<std::string, std::string>, TableLayout, std::less<>> layout_cache;
// Moved on, under the lock, after every drop: what a reader built from the layouts before it
// carries an older count.
std::atomic<uint64_t> layouts_dropped{0};

std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
}

Result<TableLayout> read_table_layout(sqlite3* db, std::string_view table) {
  Result<std::vector<Json>> rows =
      query_rows_on(db, "PRAGMA table_info(" + quote_identifier(table) + ")", {});
  if (!rows.ok()) return std::move(rows).error();
  TableLayout layout;
  for (const Json& row : *rows) {
    auto name = row.find("name");
    if (name == row.end() || !name->is_string()) continue;
    std::string column = name->get<std::string>();
    // The default is kept as SQL source text, quotes included, so write_whole_row can paste it
    // straight into a statement.
    auto declared_default = row.find("dfltValue");
    if (declared_default != row.end() && declared_default->is_string()) {
      layout.defaults.emplace(column, declared_default->get<std::string>());
    }
    auto type = row.find("type");
    auto primary_key = row.find("pk");
    // In SQLite a primary key declared INTEGER is another name for the rowid, while INT or BIGINT
    // is not, hence the exact comparison. write_whole_row needs to know, because moving the rowid
    // of such a table would change the id.
    if (column == "id" && type != row.end() && type->is_string() && primary_key != row.end() &&
        primary_key->is_number_integer() && primary_key->get<int64_t>() == 1) {
      layout.id_is_rowid = trim_lowercase(type->get<std::string>()) == "integer";
    }
    auto not_null = row.find("notnull");
    // `id` is left out because the writers bind it apart from the other columns and do not consult
    // this set for it.
    if (column != "id" && not_null != row.end() && not_null->is_number_integer() &&
        not_null->get<int64_t>() != 0) {
      layout.not_null.insert(column);
    }
    layout.columns.push_back(std::move(column));
  }
  return layout;
}

// The value a JSON member binds as; none when a null may not be stored in the column.
std::optional<RowValue> bind_member(const Json& value, bool column_not_null) {
  switch (value.type()) {
    case Json::value_t::string:
      return RowValue(value.get<std::string>());
    case Json::value_t::boolean:
      return RowValue(int64_t{value.get<bool>() ? 1 : 0});
    case Json::value_t::number_integer:
      return RowValue(value.get<int64_t>());
    case Json::value_t::number_unsigned: {
      auto number = value.get<uint64_t>();
      // SQLite integers are signed 64-bit, so a larger number is stored as a double and may lose
      // its low digits: 9223372036854775809 becomes 9223372036854775808.
      if (number > static_cast<uint64_t>(INT64_MAX)) return RowValue(static_cast<double>(number));
      return RowValue(static_cast<int64_t>(number));
    }
    case Json::value_t::number_float:
      return RowValue(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
      // Arrays and objects are kept as JSON text in the column.
      return RowValue(value.dump());
    case Json::value_t::null:
    default:
      // With no value the caller leaves the column out of the statement: an update keeps what is
      // stored, and an insert falls back to the column's default.
      if (column_not_null) return std::nullopt;
      return RowValue(std::monostate{});
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

Status as_status(Result<int64_t> ran) {
  if (!ran.ok()) return std::move(ran).error();
  return {};
}

// The ids of the child rows the array gives, in array order.
std::vector<std::string> child_row_ids(std::string_view parent_id, std::string_view field,
                                       const Json& children) {
  // An element without a text id gets one from its place: for parent "o1" and field "items", the
  // second element becomes "o1:items:1". Elements with their own id are counted too, so the number
  // is the array index. Such ids follow the position, so after a reordering they name different
  // elements.
  std::vector<std::string> ids;
  size_t position = 0;
  for (const Json& child : children) {
    auto own = child.is_object() ? child.find("id") : child.end();
    if (child.is_object() && own != child.end() && own->is_string()) {
      ids.push_back(own->get<std::string>());
    } else {
      ids.push_back(std::string(parent_id) + ":" + std::string(field) + ":" +
                    std::to_string(position));
    }
    ++position;
  }
  return ids;
}

// The rows hanging off the child rows that `where` (a clause on the child table, over `params`)
// picks: a pulled row is written with the store's foreign keys off, so no cascade takes them.
Status delete_nested_rows(sqlite3* db, const ChildTable& child, const std::string& where,
                          SqlValues params) {
  // Has to run before the child rows themselves are deleted, since the subquery finds the nested
  // rows through them.
  if (child.nested == nullptr) return {};
  Result<bool> kept = table_exists(db, child.nested->table);
  if (!kept.ok()) return std::move(kept).error();
  if (!*kept) return {};
  return as_status(run_statement(db,
                                 "DELETE FROM " + std::string(child.nested->table) + " WHERE " +
                                     std::string(child.nested->parent_column) + " IN (SELECT id FROM " +
                                     std::string(child.table) + " WHERE " + where + ")",
                                 std::move(params)));
}

// Declared ahead because this and write_child_rows call each other. Each call goes one `nested`
// level deeper, and the recursion ends where `nested` is null.
Status write_nested_rows(sqlite3* db, const ChildTable& child, std::string_view child_id,
                         const Json& element, const std::optional<std::string>& tenant);

// Makes the stored children match the array, so an empty array removes the parent's children. A
// missing array has to be caught by the caller, as it means "leave them".
Status write_child_rows(sqlite3* db, const ChildTable& child, std::string_view parent_id,
                        const Json& children, const std::optional<std::string>& tenant) {
  std::vector<std::string> ids = child_row_ids(parent_id, child.field, children);
  std::unordered_set<std::string> kept(ids.begin(), ids.end());

  // Only the children that left the array are deleted; the others are upserted in place so
  // that rows hanging off them (an order line's modifiers) survive the rewrite.
  Result<std::vector<Json>> existing = query_rows_on(
      db,
      "SELECT id FROM " + std::string(child.table) + " WHERE " + std::string(child.parent_column) +
          " = ?1",
      {std::string(parent_id)});
  if (!existing.ok()) return std::move(existing).error();
  for (const Json& row : *existing) {
    auto id = row.find("id");
    // Kept children are passed over here and updated below; a row whose id is not text is left
    // alone.
    if (id == row.end() || !id->is_string() || kept.count(id->get<std::string>()) > 0) continue;
    Status nested_removed = delete_nested_rows(
        db, child, std::string(child.parent_column) + " = ?1 AND id = ?2",
        {std::string(parent_id), id->get<std::string>()});
    if (!nested_removed.ok()) return nested_removed;
    Status removed = as_status(run_statement(
        db,
        "DELETE FROM " + std::string(child.table) + " WHERE " + std::string(child.parent_column) +
            " = ?1 AND id = ?2",
        {std::string(parent_id), id->get<std::string>()}));
    if (!removed.ok()) return removed;
  }

  // Extras win over the element's own members, so a child that names another parent is still
  // stored under this one. The tenant is used only if the child table has a tenant_id column.
  std::vector<ExtraColumn> extras{{std::string(child.parent_column), std::string(parent_id)}};
  if (tenant) extras.push_back({"tenant_id", *tenant});
  size_t position = 0;
  for (const Json& element : children) {
    // existed=false selects the insert with a conflict clause, which serves new children and kept
    // ones alike. ids[position] belongs to this element because both follow array order.
    Status written =
        write_canonical_row(db, child.table, ids[position], element, /*existed=*/false, extras);
    if (!written.ok()) return written;
    if (Status nested = write_nested_rows(db, child, ids[position], element, tenant); !nested.ok()) {
      return nested;
    }
    ++position;
  }
  return {};
}

// The array a child row carries for its own nested rows; one it does not carry leaves them as
// they are, as a missing child array leaves the children.
Status write_nested_rows(sqlite3* db, const ChildTable& child, std::string_view child_id,
                         const Json& element, const std::optional<std::string>& tenant) {
  if (child.nested == nullptr || !element.is_object()) return {};
  auto nested = element.find(child.nested->field);
  if (nested == element.end() || !nested->is_array()) return {};
  Result<bool> kept = table_exists(db, child.nested->table);
  if (!kept.ok()) return std::move(kept).error();
  if (!*kept) return {};
  // The child's id takes the parent's role one level down, and the same tenant is passed on.
  return write_child_rows(db, *child.nested, child_id, *nested, tenant);
}

}  // namespace

std::optional<RowStatement> build_row_statement(std::string_view table, const TableLayout& layout,
                                                std::string_view id, const Json& object,
                                                bool existed,
                                                const std::vector<ExtraColumn>& extras,
                                                int64_t now) {
  // Walking the layout and not the object means that members without a column are ignored and that
  // the column names in the SQL come from the table itself. `columns` and `values` grow together,
  // so index k in one belongs to index k in the other.
  std::vector<std::string> columns;
  SqlValues values;
  bool read_members = object.is_object() && !object.empty();
  for (const std::string& column : layout.columns) {
    if (column == "id") continue;
    const ExtraColumn* extra = nullptr;
    for (const auto& candidate : extras) {
      if (candidate.column == column) {
        extra = &candidate;
        break;
      }
    }
    // An extra is taken before the object is looked at, so it replaces a member for the same
    // column.
    if (extra != nullptr) {
      columns.push_back(column);
      values.push_back(extra->value);
      continue;
    }
    if (!read_members) continue;
    // Members are looked up in camel case: column created_at is filled from "createdAt". A member
    // that is absent leaves the column out, which is not the same as a null one.
    auto member = object.find(snake_to_camel(column));
    if (member == object.end()) continue;
    std::optional<RowValue> value = bind_member(*member, layout.not_null.count(column) > 0);
    if (!value) continue;
    columns.push_back(column);
    values.push_back(std::move(*value));
  }

  RowStatement statement;
  if (existed) {
    // An UPDATE with nothing to set is not valid SQL, so no statement is returned and the caller
    // has nothing to run.
    if (columns.empty()) return std::nullopt;
    std::vector<std::string> assignments;
    for (size_t k = 0; k < columns.size(); ++k) {
      assignments.push_back(columns[k] + " = ?" + std::to_string(k + 1));
    }
    // The id takes the last placeholder: two columns use ?1 and ?2, and the id ?3. An UPDATE does
    // not create a row, so `existed` must be true only when the row is there.
    statement.sql = "UPDATE " + std::string(table) + " SET " + join(assignments) + " WHERE id = ?" +
                    std::to_string(columns.size() + 1);
    statement.values = std::move(values);
    statement.values.emplace_back(std::string(id));
    return statement;
  }

  // What the entity (and the extras) carry is what a conflicting existing row takes over; the
  // time columns filled in here belong to a new row only.
  std::vector<std::string> carried = columns;
  auto has_column = [&](std::string_view name) {
    for (const auto& column : layout.columns) {
      if (column == name) return true;
    }
    return false;
  };
  for (const char* stamp : {"created_at", "updated_at"}) {
    bool bound = false;
    for (const auto& column : columns) bound = bound || column == stamp;
    // A time is filled in only where the column is NOT NULL and nothing was given for it; a
    // nullable column is left to its default. Both stamps get the same `now`.
    if (!bound && has_column(stamp) && layout.not_null.count(stamp) > 0) {
      columns.emplace_back(stamp);
      values.emplace_back(now);
    }
  }
  // The id is ?1 here, so column k moves to ?(k + 2), and the values are appended after the id in
  // that same order.
  std::vector<std::string> names{"id"};
  std::vector<std::string> placeholders{"?1"};
  for (size_t k = 0; k < columns.size(); ++k) {
    names.push_back(columns[k]);
    placeholders.push_back("?" + std::to_string(k + 2));
  }
  // If just `status` was given and created_at filled in, a conflict updates `status` and the
  // existing row keeps its created_at. With nothing carried, an existing row is left untouched.
  // The clause needs a unique key on `id`.
  std::string conflict = " ON CONFLICT(id) DO NOTHING";
  if (!carried.empty()) {
    std::vector<std::string> updates;
    for (const auto& column : carried) updates.push_back(column + " = excluded." + column);
    conflict = " ON CONFLICT(id) DO UPDATE SET " + join(updates);
  }
  statement.sql = "INSERT INTO " + std::string(table) + " (" + join(names) + ") VALUES (" +
                  join(placeholders) + ")" + conflict;
  statement.values.emplace_back(std::string(id));
  for (auto& value : values) statement.values.push_back(std::move(value));
  return statement;
}

namespace {

// `keep_missing` decides whether the empty layout of an absent table is cached as well. The result
// is a copy, so a later drop cannot disturb a caller still using it.
Result<TableLayout> layout_kept_once(sqlite3* db, std::string_view table, bool keep_missing) {
  std::pair<std::string, std::string> key{connection_store_key(db), std::string(table)};
  {
    std::lock_guard<std::mutex> lock(layout_mutex);
    auto it = layout_cache.find(key);
    if (it != layout_cache.end()) return it->second;
  }
  // The lock is not held across the PRAGMA; two writers that miss may both read, the later wins.
  Result<TableLayout> layout = read_table_layout(db, table);
  // An absent table is normally not remembered, so one created later is found without any drop.
  if (!layout.ok() || (layout->columns.empty() && !keep_missing)) return layout;
  std::lock_guard<std::mutex> lock(layout_mutex);
  layout_cache[std::move(key)] = *layout;
  return layout;
}

}  // namespace

Result<TableLayout> cached_table_layout(sqlite3* db, std::string_view table) {
  return layout_kept_once(db, table, false);
}

Result<TableLayout> cached_schema_table_layout(sqlite3* db, std::string_view table) {
  return layout_kept_once(db, table, true);
}

// Looks in the cache alone and needs no connection. No value means that nothing is cached, not
// that the table is absent; a cached layout without columns is what marks an absent table.
std::optional<TableLayout> kept_table_layout(const std::string& store_key, std::string_view table) {
  std::pair<std::string, std::string> key{store_key, std::string(table)};
  std::lock_guard<std::mutex> lock(layout_mutex);
  auto it = layout_cache.find(key);
  if (it == layout_cache.end()) return std::nullopt;
  return it->second;
}

// Compares the table part of the key alone, so the layout goes for every store in the process. The
// count moves on even if nothing was cached.
void forget_row_writer_layout(std::string_view table) {
  std::lock_guard<std::mutex> lock(layout_mutex);
  std::erase_if(layout_cache, [&](const auto& entry) { return entry.first.second == table; });
  layouts_dropped.fetch_add(1);
}

void forget_store_layouts(const std::string& store_key) {
  std::lock_guard<std::mutex> lock(layout_mutex);
  std::erase_if(layout_cache, [&](const auto& entry) { return entry.first.first == store_key; });
  layouts_dropped.fetch_add(1);
}

// A reader notes this number before it builds something from layouts and compares it later; a
// different number means the layouts may have changed and the result should be rebuilt.
uint64_t table_layouts_generation() { return layouts_dropped.load(); }

// The table name goes into the SQL unquoted, so it must be one of the program's own names. The
// time is read here and passed in, which leaves build_row_statement dependent on its arguments
// alone.
Status write_canonical_row(sqlite3* db, std::string_view table, std::string_view id,
                           const Json& object, bool existed,
                           const std::vector<ExtraColumn>& extras) {
  Result<TableLayout> layout = cached_table_layout(db, table);
  if (!layout.ok()) return std::move(layout).error();
  std::optional<RowStatement> statement =
      build_row_statement(table, *layout, id, object, existed, extras, now_unix_ms());
  // Nothing to set counts as success.
  if (!statement) return {};
  return as_status(run_statement(db, statement->sql, statement->values));
}

Status write_collection_row(sqlite3* db, const CollectionTable& collection, std::string_view id,
                            const Json& entity, bool existed) {
  Result<bool> exists = table_exists(db, collection.table);
  if (!exists.ok()) return std::move(exists).error();
  // A store without the collection's table skips the entity, children included, and reports
  // success.
  if (!*exists) return {};
  Status written = write_canonical_row(db, collection.table, id, entity, existed, {});
  if (!written.ok()) return written;

  // The tenant is taken from the parent so that child elements which carry none are still stored
  // under it.
  std::optional<std::string> tenant;
  if (entity.is_object()) {
    auto member = entity.find("tenantId");
    if (member != entity.end() && member->is_string()) tenant = member->get<std::string>();
  }
  for (const ChildTable& child : collection.children) {
    Result<bool> child_exists = table_exists(db, child.table);
    if (!child_exists.ok()) return std::move(child_exists).error();
    if (!*child_exists || !entity.is_object()) continue;
    auto children = entity.find(child.field);
    // A missing or non-array member leaves the stored children as they are, while an empty array
    // goes on to write_child_rows and removes them.
    if (children == entity.end() || !children->is_array()) continue;
    Status children_written = write_child_rows(db, child, id, *children, tenant);
    if (!children_written.ok()) return children_written;
  }
  return {};
}

// Nested rows go first, then the children, then the parent, because each level is found through
// the one above it. Tables the store lacks are skipped, and deleting an id that is not there
// succeeds.
Status delete_collection_row(sqlite3* db, const CollectionTable& collection, std::string_view id) {
  for (const ChildTable& child : collection.children) {
    Result<bool> exists = table_exists(db, child.table);
    if (!exists.ok()) return std::move(exists).error();
    if (!*exists) continue;
    Status nested_removed =
        delete_nested_rows(db, child, std::string(child.parent_column) + " = ?1", {std::string(id)});
    if (!nested_removed.ok()) return nested_removed;
    Status removed = as_status(run_statement(
        db,
        "DELETE FROM " + std::string(child.table) + " WHERE " + std::string(child.parent_column) +
            " = ?1",
        {std::string(id)}));
    if (!removed.ok()) return removed;
  }
  Result<bool> exists = table_exists(db, collection.table);
  if (!exists.ok()) return std::move(exists).error();
  if (!*exists) return {};
  return as_status(run_statement(
      db, "DELETE FROM " + std::string(collection.table) + " WHERE id = ?1", {std::string(id)}));
}

Status write_whole_row(sqlite3* db, std::string_view table, WholeRowForm form,
                       std::span<const std::string_view> columns,
                       const std::vector<std::optional<std::string>>& values,
                       std::span<const std::string_view> kept) {
  // The code below relies on `id` being at index 0: it takes no default there and is not among the
  // updated columns.
  if (columns.empty() || columns.front() != "id" || columns.size() != values.size()) {
    return fail("A whole row names `id` first and one value per column");
  }
  Result<TableLayout> layout = cached_table_layout(db, table);
  if (!layout.ok()) return std::move(layout).error();
  if (layout->columns.empty()) return fail("no such table: " + std::string(table));

  const std::string quoted_table = quote_identifier(table);
  // Columns in `kept` count as named, so they are not reset below, yet no value is bound for them:
  // a rewritten row holds on to what it had there.
  auto named = [&](std::string_view column) {
    for (std::string_view name : columns) {
      if (name == column) return true;
    }
    for (std::string_view name : kept) {
      if (name == column) return true;
    }
    return false;
  };
  std::vector<std::string> names;
  std::vector<std::string> placeholders;
  std::vector<std::string> updates;
  for (size_t k = 0; k < columns.size(); ++k) {
    std::string column = quote_identifier(columns[k]);
    std::string placeholder = "?" + std::to_string(k + 1);
    // A NULL stores the declared default, as INSERT OR REPLACE does for a NOT NULL column.
    auto declared = layout->defaults.find(columns[k]);
    // A column at index 2 declared NOT NULL DEFAULT 'open' gets COALESCE(?3, 'open'). In a
    // nullable column a NULL is stored as NULL, even when a default is declared.
    if (k > 0 && declared != layout->defaults.end() &&
        layout->not_null.count(std::string(columns[k])) > 0) {
      placeholder = "COALESCE(" + placeholder + ", " + declared->second + ")";
    }
    if (k > 0) updates.push_back(column + " = excluded." + column);
    names.push_back(std::move(column));
    placeholders.push_back(std::move(placeholder));
  }
  // Every column the write does not name returns to its default, as if the row were new.
  for (const std::string& column : layout->columns) {
    // On a conflict SQLite changes just the columns listed in the UPDATE, so without these
    // assignments old values would survive the rewrite.
    if (column == "id" || named(column)) continue;
    auto declared = layout->defaults.find(column);
    updates.push_back(quote_identifier(column) + " = " +
                      (declared == layout->defaults.end() ? "NULL" : declared->second));
  }
  // A rewritten row goes to the end of rowid order, where a replaced row would have gone; its
  // id, and so everything pointing at it, stays.
  if (!layout->id_is_rowid) {
    updates.push_back("rowid = (SELECT max(rowid) + 1 FROM " + quoted_table + ")");
  }
  // A clash on `id` goes to the DO UPDATE in both forms. They differ for a new row that clashes on
  // another unique key: OR REPLACE deletes the row in the way, while a plain INSERT fails.
  std::string sql = std::string(form == WholeRowForm::replacing ? "INSERT OR REPLACE" : "INSERT") +
                    " INTO " + quoted_table + " (" + join(names) + ") VALUES (" +
                    join(placeholders) + ") ON CONFLICT(id) DO ";
  sql += updates.empty() ? std::string("NOTHING") : "UPDATE SET " + join(updates);
  SqlValues bound;
  // Each value is bound as text or NULL, and the column's affinity converts it on storage, so '5'
  // becomes the integer 5 in an INTEGER column.
  for (const auto& value : values) bound.push_back(sql_text_or_null(value));
  return as_status(run_statement(db, sql, bound));
}

Result<bool> collection_row_exists(sqlite3* db, std::string_view table, std::string_view id) {
  Result<bool> exists = table_exists(db, table);
  // One return serves two cases: a failed check passes on its error, and a missing table gives
  // false.
  if (!exists.ok() || !*exists) return exists;
  Result<std::optional<int64_t>> answer = query_single_integer(
      db, "SELECT EXISTS(SELECT 1 FROM " + std::string(table) + " WHERE id = ?1)",
      {std::string(id)});
  if (!answer.ok()) return std::move(answer).error();
  return answer->value_or(0) != 0;
}

}  // namespace pos
