#pragma once
// The named record collections of the industry modules and the tables behind them. Keys are
// matched exactly (byte for byte, case-sensitive); no table is ever derived from a key that is not
// listed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace pos {

// The SQL table of a camelCase collection key; absent for any other text. Pure.
std::optional<std::string> collection_table_name(std::string_view collection_key);
// The column a record list of the collection may be filtered by: `id` and `tenant_id` for any key,
// else the snake_case form of one of the collection's filter fields; absent otherwise. Pure.
std::optional<std::string> collection_column_name(std::string_view collection_key,
                                                  std::string_view field);
// "2099-12-31T00:00:00.000Z": the end of a record that has no end or expiry date.
std::string far_future_date();

// The row with the collection's child rows (read from the scope's store) attached under their
// keys; a collection without child rows gets the row back unchanged.
Json attach_child_rows(const std::filesystem::path& scope_dir, const std::string& collection_key,
                       Json row);

}  // namespace pos
