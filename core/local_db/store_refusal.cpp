#include "core/local_db/store_refusal.h"

#include <string_view>

#include "core/app/active_industry.h"
#include "core/local_db/schema_bundles.h"

namespace pos {

bool is_storage_full_text(std::string_view text) {
  return text.find("database or disk is full") != std::string_view::npos ||
         text.find("No space left on device") != std::string_view::npos;
}

uint16_t store_refusal_status(const Error& error) {
  if (error.http_status != 0) return error.http_status;
  if (is_storage_full_text(error.message)) return 507;
  // The texts are SQLite's own ("UNIQUE constraint failed: users.tenant_id, users.email",
  // "FOREIGN KEY constraint failed", "NOT NULL constraint failed: products.name",
  // "CHECK constraint failed: ...", "datatype mismatch"): the helpers that run statements hand
  // back only the text, and these words are stable.
  std::string_view text = error.message;
  auto has = [&](std::string_view words) { return text.find(words) != std::string_view::npos; };
  if (has("UNIQUE constraint failed")) return 409;
  if (has("constraint failed")) return 400;
  if (has("datatype mismatch")) return 400;
  // A table this industry's layout does not have: the request asked for something this till does
  // not keep (stock on a hospital till). A table the layout has but the store lacks is a damaged
  // store, the till's own failure.
  constexpr std::string_view kNoTable = "no such table: ";
  if (size_t at = text.find(kNoTable); at != std::string_view::npos) {
    std::string_view table = text.substr(at + kNoTable.size());
    table = table.substr(0, table.find_first_of(" \n"));
    if (size_t dot = table.rfind('.'); dot != std::string_view::npos) table.remove_prefix(dot + 1);
    if (!table.empty() && !schema_bundle_defines_table(active_industry_code(), table)) return 400;
  }
  return 500;
}

bool is_store_busy(const Error& error) {
  return error.message.find("database is locked") != std::string::npos ||
         error.message.find("database table is locked") != std::string::npos;
}

Error store_write_refusal(const Error& store_error, std::string code) {
  return fail(store_refusal_status(store_error), std::move(code), store_error.message);
}

}  // namespace pos
