/*
 * Answers the factory reset, the image redirect, a fixed hardware object and the list of
 * locations. The reset runs in two steps, a return of receipt leases that may fail and a deletion
 * that decides the answer. The redirect is settled by check_image_url alone, and the locations are
 * cut out of the response that build_terminal_context gives.
 */
#include "core/api_runtime/auth_settings/system_routes.h"

#include <optional>
#include <string>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/image_redirect_url.h"
#include "core/api_runtime/request_context.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/app/file_log.h"
#include "core/lan/leases/cloud_receipt_leases.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/store_lifecycle.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

ApiResponse plain_text(uint16_t status, std::string body) {
  ApiResponse response;
  response.status = status;
  response.body = std::move(body);
  response.content_type = kPlainTextContentType;
  return response;
}

}  // namespace

ApiResponse factory_reset(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  // Unspent receipt numbers go back first, while the store still knows them; a till that cannot
  // reach the cloud is still reset.
  Result<uint64_t> returned = return_receipt_leases_to_cloud(state);
  if (!returned.ok()) {
    // A failed return is logged and the reset goes on; only the deletion below can turn the answer
    // into an error.
    append_log_line(state.data_dir, "INFO", "lan",
                    "factory reset: lease return skipped: " + returned.error().message);
  }
  Status deleted = delete_local_store_files(state.data_dir);
  if (!deleted.ok()) return error_response(500, "factory_reset_failed", deleted.error().message);
  // `tablesCleared` is a constant of the answer, not a count of anything deleted.
  return json_response(200, Json{{"ok", true}, {"runtime", "desktop-native"}, {"tablesCleared", 1}});
}

ApiResponse proxy_image(const ApiState&, const ApiRequest& request, const RouteArgs&) {
  std::optional<std::string> url = query_param(request, "url");
  if (!url) return plain_text(400, "Missing url param");
  ImageUrlCheck check = check_image_url(*url);
  switch (check.verdict) {
    case ImageUrlVerdict::redirect: {
      ApiResponse response = plain_text(302, "");
      // The target is the location the check produced, not the `url` text of the request.
      response.headers.emplace_back("Location", std::move(check.location));
      return response;
    }
    case ImageUrlVerdict::not_allowed:
      return plain_text(403, "URL not allowed");
    case ImageUrlVerdict::invalid:
      // Leaves the switch for the 400 at the end of the function.
      break;
  }
  return plain_text(400, "Invalid url");
}

ApiResponse hardware_route_reply(const ApiState&, const ApiRequest&, const RouteArgs&) {
  return json_response(200, Json{{"barcodeMinLength", 4},
                                 {"drawerPin", 2},
                                 {"message", "Hardware config is managed by the desktop shell."},
                                 {"printerConnectionType", "USB"},
                                 {"printerPaperWidth", 80}});
}

ApiResponse list_settings_locations(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  ApiResponse built = build_terminal_context(state);
  // A failure to build the context is passed on with its own status and body.
  if (built.status != 200) return built;
  // With exceptions turned off, a body that does not parse gives a discarded value; is_object is
  // false for it and the answer is the empty list.
  Json context = Json::parse(built.body, nullptr, false);
  if (context.is_object()) {
    if (auto locations = context.find("locations"); locations != context.end()) {
      return json_response(200, *locations);
    }
  }
  return json_response(200, Json::array());
}

}  // namespace pos
