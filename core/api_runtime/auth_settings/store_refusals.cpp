#include "core/api_runtime/auth_settings/store_refusals.h"

#include <string_view>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// SQLite names every constraint failure "<KIND> constraint failed[: ...]"; the texts are stable
// across its versions, and the store helpers hand them on unchanged.
uint16_t store_write_failure_status(const Error& error) {
  if (error.status != 0) return error.status;
  std::string_view text = error.message;
  if (text.starts_with("UNIQUE constraint failed")) return 409;
  if (text.find("constraint failed") != std::string_view::npos) return 400;
  return 500;
}

ApiResponse store_error_object_response(const Error& error) {
  return json_response(store_write_failure_status(error), Json{{"error", error.message}});
}

}  // namespace pos
