/*
 * Splits a long key list over several IN queries and gathers their rows into one list, carrying on
 * past a slice that fails.
 */
#include "core/sync/sliced_lookup.h"

#include <algorithm>

#include "core/local_db/sql_helpers.h"
#include "core/local_db/sql_placeholders.h"

namespace pos {

std::vector<Json> query_rows_in_slices(const std::filesystem::path& scope_dir,
                                       const std::string& sql_head, const std::string& sql_tail,
                                       const std::vector<std::string>& keys, size_t slice,
                                       std::set<std::string>* unread) {
  std::vector<Json> rows;
  // `slice` is also the step of the loop, so it must be above 0. Five keys with a slice of 2 run
  // as 2, 2 and 1; an empty list runs no query.
  for (size_t start = 0; start < keys.size(); start += slice) {
    const size_t count = std::min(slice, keys.size() - start);
    const auto first = keys.begin() + static_cast<std::ptrdiff_t>(start);
    auto found = query_rows_json(scope_dir, sql_head + sql_placeholder_list(count) + sql_tail,
                                 std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(count)));
    // Without `unread` the caller cannot tell a failed slice from keys that have no rows.
    if (!found.ok()) {
      if (unread) unread->insert(first, first + static_cast<std::ptrdiff_t>(count));
      continue;
    }
    for (Json& row : *found) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace pos
