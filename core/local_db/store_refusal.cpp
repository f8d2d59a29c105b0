#include "core/local_db/store_refusal.h"

#include <string_view>

namespace pos {

uint16_t store_refusal_status(const Error& error) {
  if (error.http_status != 0) return error.http_status;
  // The texts are SQLite's own ("UNIQUE constraint failed: products.id", "FOREIGN KEY constraint
  // failed", "NOT NULL constraint failed: products.name", "CHECK constraint failed: ..."): the
  // helpers that run statements hand back only the text, and these words are stable.
  std::string_view text = error.message;
  if (text.find("UNIQUE constraint failed") != std::string_view::npos) return 409;
  if (text.find("constraint failed") != std::string_view::npos) return 400;
  if (text.find("datatype mismatch") != std::string_view::npos) return 400;
  return 500;
}

}  // namespace pos
