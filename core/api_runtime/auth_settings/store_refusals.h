#pragma once
// The answer of a write that failed in the store, for the routes that answer such a failure with
// a JSON object holding only `error` (the store's text) instead of the error envelope.
#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// {"error": <the store's text>} with the status of store_refusal_status (400, 409 or 500).
ApiResponse store_error_object_response(const Error& error);

}  // namespace pos
