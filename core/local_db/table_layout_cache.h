#pragma once
// The per-table layout caches of the canonical row writer (column names, NOT NULL columns).
#include <string_view>

namespace pos {

// Drops the cached layout of `table`, so the next write reads the table's current columns.
// Called after every column addition and table rebuild.
void forget_table_columns(std::string_view table);

}  // namespace pos
