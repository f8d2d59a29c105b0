#pragma once
// The field readers of the state-key mappings. A wrong type or a missing field never fails a
// persist: it counts as absent and the mapping stores its default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace pos {

// A JSON string of at least one character.
std::optional<std::string> nonempty_string_field(const Json& object, std::string_view key);
// The string as it is (empty included); anything else gives the empty string.
std::string text_field(const Json& object, std::string_view key);
// A JSON integer that fits a signed 64-bit integer.
std::optional<int64_t> integer_field(const Json& object, std::string_view key);
// A JSON boolean, else `fallback`.
bool boolean_field(const Json& object, std::string_view key, bool fallback = false);
// A signed 64-bit integer held by `value` itself (unsigned above INT64_MAX does not fit).
std::optional<int64_t> json_as_i64(const Json& value);

// Replaces a present field by a boolean where its value reads as one (integers, "1"/"true"/...);
// other values and an absent field are left as they are.
void coerce_bool_field(Json& object, std::string_view key);

// The last row of a query (the single-row tables hold at most one), or none.
std::optional<Json> last_row(std::vector<Json> rows);

}  // namespace pos
