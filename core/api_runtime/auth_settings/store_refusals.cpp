/*
 * Answers a failed store write with the status its error maps to and a body holding just the
 * error's message.
 */
#include "core/api_runtime/auth_settings/store_refusals.h"

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/local_db/store_refusal.h"

namespace pos {

ApiResponse store_error_object_response(const Error& error) {
  return json_response(store_refusal_status(error), Json{{"error", error.message}});
}

}  // namespace pos
