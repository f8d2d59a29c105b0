#pragma once
// JSON read strictly: text read so that an object naming one member twice is refused rather than resolved to
// either value: stored records and cloud answers whose meaning would otherwise be ambiguous, and
// the kind names of a strict reader's refusals.
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The kind of a JSON value as strict readers name it: "null", "boolean", "floating point",
// "integer", "string", "sequence" or "map".
std::string json_kind_name(const Json& value);

// The value of `text`, or the parser's message, or "duplicate field `<key>`".
Result<Json> parse_json_unique_members(std::string_view text);

}  // namespace pos
