#include "core/local_db/table_layout_cache.h"

#include "core/local_db/row_writer.h"

namespace pos {

void forget_table_columns(std::string_view table) { forget_row_writer_layout(table); }

}  // namespace pos
