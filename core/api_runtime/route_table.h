#pragma once
// The shape of the local API's route tables. Each route family exports its table (a span of
// RouteRow) from its own folder and desktop/ lists them all; a row names the method, the path
// template, the handler and the guard the dispatcher runs first.
// A route whose handler is not built yet has `not_ported` in its handler column: building the
// handler means replacing that one value.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_types.h"

namespace pos {

// What a handler receives besides the state and the request: its path parameters, decoded and
// named as in the template, and the literal arguments of its table row (a collection key, a field
// name, a status word...).
struct RouteArgs {
  std::vector<std::pair<std::string_view, std::string>> params;
  const char* arg = nullptr;
  const char* arg2 = nullptr;

  // The decoded parameter `name`, or an empty text when the template has no such parameter.
  const std::string& param(std::string_view name) const;
};

using RouteHandler = ApiResponse (*)(const ApiState&, const ApiRequest&, const RouteArgs&);

// owner_after_onboarding: open while the till has no owner (nobody could log in), owner-only after.
// permission: the signed-in user holds the row's `permission` key among their effective keys.
// cashier: the signed-in user is a cashier, a manager or the owner (not staff).
enum class RouteGuard : uint8_t { none, manager, owner, owner_after_onboarding, permission, cashier };

// How a route is matched and answered beyond its method and path.
enum RouteFlag : uint8_t {
  // A path without parameters that is also matched by segments, so a trailing "/" reaches it.
  kAlsoPattern = 1 << 0,
  // Answered by the restaurant router on a restaurant till, before the main dispatcher.
  kRestaurantRouter = 1 << 1,
  // Its answer is returned without waking the sync engine.
  kNoSyncWake = 1 << 2,
  // The floor area table is made sure of before the handler runs.
  kEnsureFloorAreaSchema = 1 << 3,
  // A final ".csv" is cut from the decoded last parameter.
  kStripCsvSuffix = 1 << 4,
  // Matched by the sync conflict rule (id may hold "/"), not by segments.
  kSyncConflictMatcher = 1 << 5,
};

struct RouteRow {
  const char* method;
  const char* path;  // a segment "{name}" is a parameter
  RouteHandler handler;
  RouteGuard guard = RouteGuard::none;
  const char* arg = nullptr;
  const char* arg2 = nullptr;
  uint8_t flags = 0;
  const char* permission = nullptr;  // the key a RouteGuard::permission row asks for
};

// A row whose act a permission key names: the dispatcher asks for the key before the handler.
constexpr RouteRow permission_row(const char* method, const char* path, RouteHandler handler,
                                  const char* key, uint8_t flags = 0) {
  return RouteRow{method, path, handler, RouteGuard::permission, nullptr, nullptr, flags, key};
}

// 501 "native_api_endpoint_not_ported" for the request's path: the handler of every route whose
// handler is built by a later change.
ApiResponse not_ported(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

}  // namespace pos
