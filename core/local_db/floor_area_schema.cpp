#include "core/local_db/floor_area_schema.h"

#include <set>
#include <string>
#include <vector>

#include "core/local_db/row_writer.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The restaurant bundle's table adds foreign keys to tenants and locations; a store that had no
// such table gets it without them.
constexpr const char* kFloorAreaStatements[] = {
    "CREATE TABLE IF NOT EXISTS restaurant_floor_areas (id text PRIMARY KEY NOT NULL, "
    "tenant_id text NOT NULL, location_id text NOT NULL, floor_name text NOT NULL DEFAULT "
    "'Main floor', name text NOT NULL, layout_x numeric NOT NULL DEFAULT 5, layout_y numeric NOT "
    "NULL DEFAULT 5, layout_width numeric NOT NULL DEFAULT 35, layout_height numeric NOT NULL "
    "DEFAULT 30, color text NOT NULL DEFAULT 'slate', is_active integer NOT NULL DEFAULT 1, "
    "created_at integer NOT NULL, created_by text, updated_at integer, updated_by text)",
    "CREATE INDEX IF NOT EXISTS restaurant_floor_areas_location_idx ON restaurant_floor_areas "
    "(tenant_id, location_id, floor_name, is_active)",
};

struct LayoutColumn {
  const char* name;
  const char* statement;
};

// Existing rows take each default as the column is added.
constexpr LayoutColumn kLayoutColumns[] = {
    {"floor_name",
     "ALTER TABLE dining_tables ADD COLUMN floor_name text NOT NULL DEFAULT 'Main floor'"},
    {"area_name",
     "ALTER TABLE dining_tables ADD COLUMN area_name text NOT NULL DEFAULT 'Main dining'"},
    {"layout_x", "ALTER TABLE dining_tables ADD COLUMN layout_x numeric NOT NULL DEFAULT 10"},
    {"layout_y", "ALTER TABLE dining_tables ADD COLUMN layout_y numeric NOT NULL DEFAULT 10"},
    {"layout_width",
     "ALTER TABLE dining_tables ADD COLUMN layout_width numeric NOT NULL DEFAULT 18"},
    {"layout_height",
     "ALTER TABLE dining_tables ADD COLUMN layout_height numeric NOT NULL DEFAULT 14"},
    {"rotation", "ALTER TABLE dining_tables ADD COLUMN rotation numeric NOT NULL DEFAULT 0"},
    {"shape", "ALTER TABLE dining_tables ADD COLUMN shape text NOT NULL DEFAULT 'rectangle'"},
};

// The table's column names; none when the table is missing or cannot be read.
std::set<std::string> dining_table_columns(const std::filesystem::path& scope_dir) {
  std::set<std::string> names;
  Result<std::vector<Json>> rows =
      query_rows_json(scope_dir, "PRAGMA table_info(dining_tables)", {});
  if (!rows.ok()) return names;
  for (const Json& row : *rows) {
    auto name = row.find("name");
    if (name != row.end() && name->is_string()) names.insert(name->get<std::string>());
  }
  return names;
}

}  // namespace

Status ensure_floor_area_schema(const std::filesystem::path& scope_dir) {
  for (const char* statement : kFloorAreaStatements) {
    Result<int64_t> ran = execute_sql(scope_dir, statement, {});
    if (!ran.ok()) return std::move(ran).error();
  }
  return {};
}

Status migrate_dining_table_layout(const std::filesystem::path& scope_dir) {
  const std::set<std::string> present = dining_table_columns(scope_dir);
  for (const LayoutColumn& column : kLayoutColumns) {
    if (present.count(column.name) > 0) continue;
    Result<int64_t> added = execute_sql(scope_dir, column.statement, {});
    if (!added.ok()) return std::move(added).error();
    // The row writer keeps each table's columns; the next write must see the new one.
    forget_row_writer_layout("dining_tables");
  }
  return {};
}

}  // namespace pos
