#pragma once
// The answers every handler shares: JSON responses, the error envelope and the health bodies.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Compact JSON of `value`; text that is not valid UTF-8 is written as U+FFFD, so every value
// serialises (anything else that fails answers 500 "native_api_json_serialize_failed").
ApiResponse json_response(uint16_t status, const Json& value);
ApiResponse json_response(uint16_t status, const OrderedJson& value);
ApiResponse json_list_response(uint16_t status, const Json& rows);
// {"error":code,"message":message,"runtime":"desktop-native"}, the message written as json_response
// writes text, so the answer keeps `status` whatever the message quotes.
ApiResponse error_response(uint16_t status, const std::string& code, const std::string& message);
// An Error carries its own status and code. One without a status comes from the store, and
// store_refusal_status decides it: 400/409 when the store refused the request's data, else 500.
// One without a code answers `fallback_code`.
ApiResponse error_response(const Error& error, const std::string& fallback_code = "local_store_error");
ApiResponse json_field_response(const std::string& key, Json value);
// A 204, or a 404 without a code: no body, the default content type, no extra header.
ApiResponse empty_response(uint16_t status);
// 501 "native_api_endpoint_not_ported" for a path the desktop runtime does not serve.
ApiResponse not_ported_response(const std::string& path);

// The body as JSON ({} when empty), read by parse_request_json; fails with 400 "invalid_json".
Result<Json> parse_json_body(const ApiRequest& request);

ApiResponse health_response();
ApiResponse health_meta_response(const ApiState& state);

}  // namespace pos
