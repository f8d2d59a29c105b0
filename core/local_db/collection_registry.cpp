#include "core/local_db/collection_registry.h"

namespace pos {

// placeholder: the collection registry of the industry modules fills this; until then no key names
// a table, so lookups by id find nothing rather than touching an unknown table.
std::optional<std::string> collection_table_name(const std::string&) { return std::nullopt; }

// placeholder: the generic record routes fill this with each collection's child rows.
Json attach_child_rows(const std::filesystem::path&, const std::string&, Json row) { return row; }

}  // namespace pos
