/*
 * Turns handler results into ApiResponse values. Successful bodies go through one serialize
 * template, which serves both JSON types and falls back to a 500 error answer if writing the text
 * throws. Error answers, whether from an Error, an unported path or that fallback, end in the
 * error_response overload that takes a status, where a full disk is recognised. Both routes write
 * text through dump_lossy.
 */
#include "core/api_runtime/api_response.h"

#include <string_view>

#include "core/api_runtime/request_json.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// nlohmann prefixes its messages with "[json.exception.<kind>.<id>] "; the answer keeps the rest.
std::string serializer_text(const std::exception& error) {
  // For example "[json.exception.type_error.316] invalid byte" becomes "invalid byte". Text
  // without the closing "] " is kept whole.
  std::string_view text = error.what();
  if (!text.empty() && text.front() == '[') {
    if (size_t close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

// Bytes that are not UTF-8 (an old stored text, a path echoed in a message) are written as
// U+FFFD: an answer that quotes them must still go out with its own status.
template <typename J>
std::string dump_lossy(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

template <typename J>
ApiResponse serialize(uint16_t status, const J& value) {
  ApiResponse response;
  try {
    response.body.reserve(128);
    response.body = dump_lossy(value);
  } catch (const std::exception& error) {
    return error_response(500, "native_api_json_serialize_failed", serializer_text(error));
  }
  response.status = status;
  return response;
}

}  // namespace

ApiResponse json_response(uint16_t status, const Json& value) { return serialize(status, value); }

ApiResponse json_response(uint16_t status, const OrderedJson& value) { return serialize(status, value); }

ApiResponse json_list_response(uint16_t status, const Json& rows) {
  // Anything that is not an array, null included, is answered as [] with the given status, so a
  // client can iterate the body without checking its type.
  return serialize(status, rows.is_array() ? rows : Json::array());
}

ApiResponse error_response(uint16_t status, const std::string& code, const std::string& message) {
  // Whatever step met the full disk, the answer says so in one way.
  if (status >= 500 && is_storage_full_text(message)) {
    // This calls the same function with a 5xx status, so kStorageFullMessage must not itself match
    // is_storage_full_text, or the call would never end. A status below 500 keeps its own code and
    // message.
    return error_response(507, kStorageFullCode, kStorageFullMessage);
  }
  OrderedJson body = OrderedJson::object();
  body["error"] = code;
  body["message"] = message;
  body["runtime"] = "desktop-native";
  ApiResponse response;
  // The body is dumped directly and not through serialize, because serialize calls this function
  // when it fails.
  response.body = dump_lossy(body);
  response.status = status;
  return response;
}

ApiResponse error_response(const Error& error, const std::string& fallback_code) {
  return error_response(store_refusal_status(error), error.code.empty() ? fallback_code : error.code,
                        error.message);
}

ApiResponse json_field_response(const std::string& key, Json value) {
  Json object = Json::object();
  object[key] = std::move(value);
  return json_response(200, object);
}

ApiResponse empty_response(uint16_t status) {
  ApiResponse response;
  response.status = status;
  return response;
}

ApiResponse not_ported_response(const std::string& path) {
  return error_response(501, "native_api_endpoint_not_ported",
                        path + " has not been ported to the Native-only desktop API yet.");
}

Result<Json> parse_json_body(const ApiRequest& request) {
  // Only a body of zero length counts as empty; one holding just spaces goes to the parser.
  if (request.body.empty()) return Json::object();
  return parse_request_json(request.body);
}

ApiResponse health_response() {
  OrderedJson body = OrderedJson::object();
  body["ok"] = true;
  body["service"] = "quorvel-pos-api";
  body["runtime"] = "desktop-native";
  return json_response(200, body);
}

ApiResponse health_meta_response(const ApiState& state) {
  OrderedJson body = OrderedJson::object();
  body["service"] = "quorvel-pos-api";
  body["runtime"] = "desktop-native";
  // Paths are written through json_response, so bytes in them that are not UTF-8 are replaced and
  // do not fail the answer.
  body["appDataDir"] = state.data_dir.string();
  body["resourcesDir"] = state.resource_dir.string();
  body["embeddedEnv"] = embedded_env_loaded();
  body["cloudConfigured"] = cloud_backend_configured();
  body["missingEnv"] = missing_cloud_config_keys();
  return json_response(200, body);
}

}  // namespace pos
