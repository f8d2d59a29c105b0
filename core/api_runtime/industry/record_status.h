#pragma once
// The status words of the nine collections that keep `status` as a small integer code.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/json.h"

namespace pos {

// The code of `text` for the collection `key`: its named code, else the text read whole as a
// signed 64-bit integer (unbounded by the vocabulary), else the collection's default. Absent for a
// collection without a vocabulary, whose status text is stored as it is.
std::optional<int64_t> collection_status_code(std::string_view key, std::string_view text);

// Replaces a string `status` of the record by its code where the collection has a vocabulary;
// any other record is left as it is.
void apply_status_code(std::string_view key, Json& record);

}  // namespace pos
