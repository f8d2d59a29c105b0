#pragma once
// Route dispatch: every accepted request gets exactly one answer from `route_request`. The order
// is fixed: preflight, the prefix gate, the restaurant gate, the sync conflict route, exact paths,
// the pattern sub-routers, then 501. A successful write wakes the sync engine.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/access_guards.h"
#include "core/api_runtime/result.h"
#include "core/api_runtime/route_table.h"

namespace pos {

inline constexpr uint8_t kRestaurantIndustryCode = 4;

// The 47 path prefixes the server is started with; a path outside them is refused.
const std::vector<std::string>& registered_route_prefixes();

// The router stored in ApiState::dispatch. Restaurant tills pass through the restaurant router,
// others straight to the main dispatcher. First of all the caller's login is checked
// (check_request_access): routing never sees a request without one, except the public routes.
ApiResponse route_request(const ApiRequest& request, const ApiState& state,
                          const RequestCredentials& credentials);
// Answers the floor plan, table and restaurant report routes itself, hands the rest on.
ApiResponse route_restaurant_request(const ApiRequest& request, const ApiState& state);
ApiResponse dispatch_api_request(const ApiRequest& request, const ApiState& state);

// True for any path under "/api/health", and for a path equal to a prefix or continuing it with
// "/". Byte-exact and case-sensitive.
bool is_registered_route(std::string_view path, const std::vector<std::string>& prefixes);

// For tests: stand-ins for the neighbours the dispatcher calls; an empty member keeps the real
// one. Set before any request is dispatched.
struct DispatchHooks {
  std::function<void(const ApiState&)> schedule_sync;
  std::function<GuardResult(const ApiState&)> manager_guard;
  std::function<GuardResult(const ApiState&)> owner_guard;
  std::function<Status(const ApiState&)> floor_area_schema;
  std::function<GuardResult(const ApiState&, const ApiRequest&, const RequestCredentials&)>
      access_check;
};
void set_dispatch_hooks_for_tests(DispatchHooks hooks);
// For tests: the route (method, path template) calls `handler` from now on; false when there is
// no such route. Call before any request is dispatched.
bool replace_route_handler_for_tests(std::string_view method, std::string_view path_template,
                                     RouteHandler handler);

}  // namespace pos
