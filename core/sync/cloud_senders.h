#pragma once
// Credentialed JSON calls to the cloud API.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Sends `body` to `url` with the till's bearer credential and identifying headers, retrying once
// with a renewed credential after a refusal; the reply's JSON, or the call's error text. May
// replace `context`'s cached bearer. Blocking.
Result<Json> send_credentialed_cloud_json(const ApiState& state, CloudContext& context,
                                          const std::string& method, const std::string& url,
                                          const Json& body);

}  // namespace pos
