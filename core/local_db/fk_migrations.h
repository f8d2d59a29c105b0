#pragma once
// Foreign-key corrections of tables made by older bundles: history that must outlive what it
// points to loses its ON DELETE CASCADE, and lines that record a product in history lose their
// product reference. SQLite cannot alter a foreign key, so a table is rebuilt from a corrected
// CREATE TABLE text, keeping its rows, indexes and triggers.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pos {

// The CREATE TABLE text with the first "FOREIGN KEY (<column>) ... ON DELETE CASCADE" line turned
// into ON DELETE NO ACTION, or removed when `drop`; none when no line matches. Line ends (CR LF
// or LF) are kept.
std::optional<std::string> rewrite_fk_on_delete(std::string_view create_sql,
                                                std::string_view column, bool drop);
// The text without its "FOREIGN KEY (product_id) REFERENCES products(...)" line; none without one.
std::optional<std::string> drop_product_fk_line(std::string_view create_sql);

// Each records its id when done. Inside an open transaction a needed rebuild is left for a later
// run outside one (foreign keys can only be switched off there), and the id stays unrecorded.
Status migrate_history_fk_no_cascade(sqlite3* db);
Status migrate_order_items_drop_product_cascade(sqlite3* db);

}  // namespace pos
