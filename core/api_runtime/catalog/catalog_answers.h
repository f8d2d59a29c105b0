#pragma once
// The answers the catalog and inventory handlers share beyond the JSON and error envelopes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// A refused store write: 400 or 409 when the request's data is at fault, else 500 (or the status
// the error carries). The error's own code wins over `code`; the message is the store's text.
ApiResponse store_refusal(const Error& error, const std::string& code);

// The first row `sql` yields for its one parameter; none when there is none or the read fails.
std::optional<Json> first_row(const ApiState& state, const char* sql, const std::string& param);
// 200 with that first row as its body, written straight from the store; 404 with an empty body
// when there is none or the read fails.
ApiResponse first_row_answer(const ApiState& state, const char* sql, const std::string& param);
// As above, for a statement of several parameters.
ApiResponse first_row_answer(const ApiState& state, const char* sql,
                             const std::vector<std::string>& params);

}  // namespace pos
