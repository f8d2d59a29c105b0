#pragma once
// The named record collections of the industry modules and the tables behind them.
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.h"

namespace pos {

// The SQL table of a camelCase collection key; absent for any other text. Pure.
std::optional<std::string> collection_table_name(const std::string& collection_key);
// The row with the collection's child rows (read from the scope's store) attached under their
// keys; a collection without child rows gets the row back unchanged.
Json attach_child_rows(const std::filesystem::path& scope_dir, const std::string& collection_key,
                       Json row);

}  // namespace pos
