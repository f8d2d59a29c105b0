#include "core/local_db/table_layout_cache.h"

#include "core/local_db/row_writer.h"

namespace pos {

// The row writer keeps one layout per table (its columns and NOT NULL columns); both go together.
void forget_table_columns(std::string_view table) { forget_row_writer_layout(table); }

}  // namespace pos
