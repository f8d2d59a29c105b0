#pragma once
// The key a client sends so that a retried request is recognised instead of run twice (a
// checkout, a payment). An unusable key is never refused: the request just runs without one.
#include <optional>
#include <string>

#include "core/api_runtime/json_fields.h"

namespace pos {

// The body's `idempotencyKey` trimmed of Unicode white space, when that is 8 to 128 bytes of
// ASCII letters, digits, "-", ".", ":" and "_"; none for anything else (absent, not a text, too
// short or long, another character inside).
std::optional<std::string> read_idempotency_key(const Json& body);

}  // namespace pos
