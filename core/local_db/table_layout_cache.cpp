#include "core/local_db/table_layout_cache.h"

namespace pos {

// placeholder: the canonical row writer's column and NOT NULL caches fill this; until they
// exist nothing is cached, so there is nothing to forget.
void forget_table_columns(std::string_view) {}

}  // namespace pos
