#pragma once
// The answer of a write that failed in the store, for the routes that answer such a failure with
// a JSON object holding only `error` (the store's text) instead of the error envelope.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/result.h"

namespace pos {

// 409 when the request's data broke a UNIQUE rule, 400 when it broke another constraint (a
// missing user, a NOT NULL column), 500 for the till's own failures (I/O, a busy store).
uint16_t store_write_failure_status(const Error& error);
// {"error": <the store's text>} with store_write_failure_status.
ApiResponse store_error_object_response(const Error& error);

}  // namespace pos
