#pragma once
// The one reader of JSON that arrives from a caller. Whatever the bytes are, it gives either a
// value or the 400 "invalid_json" refusal: bytes that are not UTF-8, numbers beyond a double and
// nesting deeper than any screen sends are all invalid JSON here, never an exception.
#include <cstddef>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Deeper values are refused: copying or writing one recurses once per level, and a 2 MiB body of
// brackets would run a request thread out of stack.
inline constexpr size_t kMaxRequestJsonDepth = 512;

// `text` as one JSON value (white space around it allowed). The refusal's message is
// "Request body is not valid JSON: " and the parser's account of what it expected, with the line
// and column; it never quotes the text itself, which may hold a password.
Result<Json> parse_request_json(std::string_view text);

}  // namespace pos
