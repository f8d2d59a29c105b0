#pragma once
// Route dispatch: every accepted request gets exactly one answer from `Dispatcher::route_request`.
// The order is fixed: preflight, the prefix gate, the access check, the restaurant gate, the sync
// conflict route, exact paths, the pattern sub-routers, then 501. A successful write wakes the
// sync engine.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/result.h"

namespace pos {


// The 47 path prefixes the server is started with; a path outside them is refused.
const std::vector<std::string>& registered_route_prefixes();

// True for any path under "/api/health", and for a path equal to a prefix or continuing it with
// "/". Byte-exact and case-sensitive.
bool is_registered_route(std::string_view path, const std::vector<std::string>& prefixes);

// What the dispatcher calls besides the handlers. desktop/ gives the till's real checks; a test
// gives its own. A check that is not set allows every call (and a missing sync trigger does
// nothing), so a dispatcher for the till must set them all.
struct DispatchChecks {
  // Run once per request before routing; a failure is the answer (401 "invalid_session").
  std::function<Status(const ApiState&, const ApiRequest&, const RequestCredentials&)>
      access_check;
  // The checks behind the table's guard column, by RouteGuard value.
  std::function<Status(const ApiState&)> manager_guard;
  std::function<Status(const ApiState&)> owner_guard;
  std::function<Status(const ApiState&, const ApiRequest&)> owner_after_onboarding_guard;
  std::function<Status(const ApiState&, std::string_view key)> permission_guard;
  std::function<Status(const ApiState&)> cashier_guard;
  // Asked after every answer that the sync engine should hear about.
  std::function<void(const ApiState&)> schedule_sync;
  // Run before a row flagged kEnsureFloorAreaSchema.
  std::function<Status(const ApiState&)> prepare_floor_areas;
};

// One route table and the checks it runs, compiled for matching once. Immutable after
// construction, so one Dispatcher serves every request thread.
class Dispatcher {
 public:
  Dispatcher(std::vector<RouteRow> routes, DispatchChecks checks);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The whole answer to one request: restaurant tills pass through the restaurant router, others
  // straight to the main dispatcher, after the access check.
  ApiResponse route_request(const ApiRequest& request, const ApiState& state,
                            const RequestCredentials& credentials) const;
  // Answers the floor plan, table and restaurant report routes itself, hands the rest on.
  ApiResponse route_restaurant_request(const ApiRequest& request, const ApiState& state) const;
  ApiResponse dispatch_api_request(const ApiRequest& request, const ApiState& state) const;

  const std::vector<RouteRow>& routes() const { return routes_; }

  // The rows compiled for matching; defined in route_dispatch.cpp.
  struct Index;

 private:
  // dispatch_api_request for a request already found registered and not a preflight.
  ApiResponse dispatch_registered_request(const ApiRequest& request, const ApiState& state) const;

  std::vector<RouteRow> routes_;
  DispatchChecks checks_;
  std::unique_ptr<Index> index_;
};

// The function ApiState::dispatch holds: `dispatcher` answers every request; it is shared by
// every copy of the state.
std::function<ApiResponse(const ApiRequest&, const ApiState&, const RequestCredentials&)>
dispatch_through(std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace pos
