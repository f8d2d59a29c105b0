/*
 * Narrows one field of a request body to a usable key through views, cheapest checks first,
 * copying only what passes.
 */
#include "core/api_runtime/orders/idempotency_key.h"

#include <string_view>

#include "core/base/text_helpers.h"

namespace pos {
namespace {

constexpr size_t kMinKeyBytes = 8;
constexpr size_t kMaxKeyBytes = 128;

// Plain ranges ignore the locale and reject every byte of a multi-byte UTF-8 character.
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

}  // namespace

std::optional<std::string> read_idempotency_key(const Json& body) {
  std::optional<std::string_view> sent = json_field_str(body, "idempotencyKey");
  if (!sent) return std::nullopt;
  std::string_view key = trim_unicode(*sent);
  // Measured after trimming: " abcd123 " leaves 7 bytes and gives no key.
  if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes) return std::nullopt;
  for (char c : key) {
    if (!is_key_char(c)) return std::nullopt;
  }
  return std::string(key);
}

}  // namespace pos
