/*
 * Looks up a handler's path parameter by name, and gives the answer for routes whose handler is
 * not built.
 */
#include "core/api_runtime/route_table.h"

#include "core/api_runtime/api_response.h"

namespace pos {

const std::string& RouteArgs::param(std::string_view name) const {
  // Static because a reference to it is returned and must outlive the call.
  static const std::string kAbsent;
  for (const auto& [param_name, value] : params) {
    if (param_name == name) return value;
  }
  return kAbsent;
}

ApiResponse not_ported(const ApiState&, const ApiRequest& request, const RouteArgs&) {
  return not_ported_response(request.path);
}

}  // namespace pos
