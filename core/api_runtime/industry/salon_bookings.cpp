/*
 * Wraps the generic create and update of appointments with two rules: a body never sets orderId,
 * and changing a stored price or deposit takes a manager. Both handlers parse the body, strip or
 * check it, and pass a rewritten request on to the generic adapter.
 */
#include "core/api_runtime/industry/salon_bookings.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

constexpr const char* kBookings = "appointments";
constexpr double kCentSlack = 0.005;

// The request with `body` in place of what it carried.
ApiRequest with_body(const ApiRequest& request, const Json& body) {
  ApiRequest changed = request;
  changed.body = body.dump();
  return changed;
}

// Whether the body sets `key` to anything but the stored amount (an amount the body leaves out
// stays; one it cannot read is a change too).
bool changes_amount(const Json& body, const Json& stored, std::string_view key) {
  auto sent = body.find(std::string(key));
  if (sent == body.end()) return false;
  std::optional<double> before = json_field_f64(stored, key);
  // Null clears the amount, which is a change only if one was stored.
  if (sent->is_null()) return before.has_value();
  std::optional<double> after = json_field_f64(body, key);
  if (!after || !std::isfinite(*after)) return true;
  // A missing stored amount compares as 0, so sending 0 for it needs no manager.
  return std::fabs(*after - before.value_or(0.0)) >= kCentSlack;
}

}  // namespace

ApiResponse create_salon_booking(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // A body that is not an object has no orderId to strip, so the generic create gets it as sent.
  if (!body->is_object()) return create_record_adapter(state, request, args);
  body->erase("orderId");
  return create_record_adapter(state, with_body(request, *body), args);
}

ApiResponse update_salon_booking(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<Json> stored = find_record_by_id(state, kBookings, args.param("id"));
  if (!stored) return empty_response(404);
  if (!body->is_object()) return update_record_adapter(state, request, args);
  // Comparing with the stored booking lets a cashier send back the whole record with its amounts
  // unaltered.
  if (changes_amount(*body, *stored, "servicePrice") || changes_amount(*body, *stored, "deposit")) {
    if (Status manager = require_manager(state); !manager.ok()) return error_response(manager.error());
  }
  // The edit is a merge, so removing the key keeps the stored orderId, where a null could
  // overwrite it.
  body->erase("orderId");
  return update_record_adapter(state, with_body(request, *body), args);
}

}  // namespace pos
