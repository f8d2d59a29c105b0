#pragma once
// The defaults a collection record gets before it is written: location, invoice and reservation
// numbers, dates, default names and first status; and, for every collection, a status word turned
// into the collection's code.
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

// Fills the record's missing members for the collection `key` (the salon staff keys included) and
// converts a string `status` last. Changes the record in place; a non-object is left as it is.
void normalize_collection_record(const ApiState& state, std::string_view key, Json& record);

// Sets `member` to "" unless it holds a JSON string (an empty string is kept).
void json_ensure_string_field(Json& record, const std::string& member);
// Sets `member` to the current time when it is absent or null.
void json_object_helper(Json& record, const std::string& member);

}  // namespace pos
