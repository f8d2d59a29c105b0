#include "core/local_db/store_refusal.h"

#include <string_view>

namespace pos {

uint16_t store_refusal_status(const Error& error) {
  if (error.http_status != 0) return error.http_status;
  // The texts are SQLite's own ("UNIQUE constraint failed: users.tenant_id, users.email",
  // "FOREIGN KEY constraint failed", "NOT NULL constraint failed: products.name",
  // "CHECK constraint failed: ...", "datatype mismatch"): the helpers that run statements hand
  // back only the text, and these words are stable.
  std::string_view text = error.message;
  auto has = [&](std::string_view words) { return text.find(words) != std::string_view::npos; };
  if (has("UNIQUE constraint failed")) return 409;
  if (has("constraint failed")) return 400;
  if (has("datatype mismatch")) return 400;
  return 500;
}

Error store_write_refusal(const Error& store_error, std::string code) {
  return fail(store_refusal_status(store_error), std::move(code), store_error.message);
}

}  // namespace pos
