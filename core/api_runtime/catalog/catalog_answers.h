#pragma once
// The answers the catalog and inventory handlers share beyond the JSON and error envelopes.
#include <cstdint>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// A 204 or a 404 without a code: no body, the default content type.
ApiResponse empty_response(uint16_t status);

// A refused store write: 400 or 409 when the request's data is at fault, else 500 (or the status
// the error carries). The error's own code wins over `code`; the message is the store's text.
ApiResponse store_refusal(const Error& error, const std::string& code);

// A computed number as JSON: the number when finite, else null.
Json finite_or_null(double number);

}  // namespace pos
