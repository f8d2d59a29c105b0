#pragma once
// A statement's rows written straight into JSON text, for answers that only pass the rows on: a
// page of whole rows costs more to build as objects and serialise than to read.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

struct sqlite3;

namespace pos {

// The rows query_rows_json gives, already written as the JSON array text that serialising them
// gives (members in ascending byte order, a later column of the same name winning, non-finite
// numbers as null, text that is not UTF-8 with U+FFFD), without building an object per row.
struct RowsJsonText {
  std::string text;  // "[...]"
  size_t rows = 0;
};
Result<RowsJsonText> query_rows_json_text(const std::filesystem::path& scope_dir,
                                          const std::string& sql,
                                          const std::vector<std::string>& params);
// As query_rows_json_text, inside a connection use.
Result<RowsJsonText> query_rows_json_text_on(sqlite3* db, const std::string& sql,
                                             const std::vector<std::string>& params);

}  // namespace pos
