/*
 * Builds answers directly, without changing any stored data: a description of the API and its
 * database file, a health reply and an acknowledgement of a reorder request. Only the description
 * uses the state, from which it takes the data folder.
 */
#include "core/api_runtime/core_answers.h"

#include <filesystem>
#include <system_error>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/lossy_text.h"
#include "core/base/time_ids.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {

ApiResponse get_api_meta(const ApiState& state) {
  const std::filesystem::path database_path = state.data_dir / "pos-local.sqlite";
  // Passing an error code makes `status` report failures through it instead of throwing. It is
  // read on the right of `&&`, which is evaluated after the call has set it.
  std::error_code error;
  // Any readable file information counts; a missing file or an unreadable folder is "absent".
  const bool database_exists = std::filesystem::status(database_path, error).type() !=
                                   std::filesystem::file_type::not_found &&
                               !error;
  Json body = Json::object();
  body["appDataDir"] = lossy_path_text(state.data_dir);
  body["cloudConfigured"] = cloud_backend_configured();
  body["database"] = "sqlite";
  body["databaseExists"] = database_exists;
  body["databasePath"] = lossy_path_text(database_path);
  body["embeddedEnv"] = embedded_env_loaded();
  body["missingEnv"] = missing_cloud_config_keys();
  body["mode"] = "desktop-native";
  body["name"] = "Quorvel POS API";
  body["runtime"] = "desktop-native";
  body["traceId"] = new_clock_uuid_text();
  return json_response(200, body);
}

ApiResponse get_auth_health() {
  Json body = Json::object();
  body["status"] = "healthy";
  body["timestamp"] = now_iso8601();
  return json_response(200, body);
}

ApiResponse queue_reorder_purchase_order() {
  Json body = Json::object();
  // Each call makes a new id, so repeating the same request gives a different one.
  body["id"] = new_clock_uuid_text();
  body["message"] = "Draft purchase order generation is queued for desktop sync.";
  body["status"] = 1;
  return json_response(201, body);
}

}  // namespace pos
