#pragma once
// Store lookups by many keys: the keys bound as numbered texts in one IN list per slice, never
// written into the SQL text.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace pos {

// Runs `sql_head` + "?1,...,?n" + `sql_tail` once per slice of at most `slice` keys, in key order.
// A failing slice is skipped, its keys added to `unread` where given; the rows of the others come
// in the order returned.
std::vector<Json> query_rows_in_slices(const std::filesystem::path& scope_dir,
                                       const std::string& sql_head, const std::string& sql_tail,
                                       const std::vector<std::string>& keys, size_t slice,
                                       std::set<std::string>* unread = nullptr);

}  // namespace pos
