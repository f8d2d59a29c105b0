#pragma once
// Enrolling a till with an administrator's setup code: the route that exchanges the code for a
// device credential kept in memory until the till is bound, and the binding request that ties the
// till to a store and register of the tenant.
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The pending enrolment: never stored, lost on restart.
struct EnrolmentState {
  std::string device_id;  // empty when the cloud sent none
  std::string credential;  // always of the device credential form
  std::string pos_api_url;  // never empty
};

struct DeviceBindResult {
  std::vector<Json> stores;
  std::vector<Json> terminals;  // every register list of "terminalsByStoreId", by store id
  std::vector<Json> users;      // each marked active
  std::string register_id;
  std::string register_name;
  std::string pos_api_url;
  Json tenant;  // the eight members of the tenant record
};

// POST /api/onboarding/enroll: {"code"} answered with the cloud's enrolment without its credential.
ApiResponse enroll_device_with_setup_code(const ApiState& state, const ApiRequest& request, const RouteArgs& args);

// A copy of the pending enrolment; none when nothing is pending or its lock is poisoned.
std::optional<EnrolmentState> current_enrolment_state();
void clear_enrolment_state();

// Binds the till through the cloud with the pending enrolment's credential. An unreachable cloud
// fails with 503 "cloud_unreachable"; a cloud refusal with its 4xx status (else 502) and
// "device_enrolment_failed", in the cloud's own words.
Result<DeviceBindResult> bind_device(const Json& body, const EnrolmentState& enrolment);

// The answer's "message", else its "error" (strings, taken as they are), else
// "Cloud request failed with HTTP <status>.".
std::string device_reply_error_text(uint16_t status, const Json& answer);

}  // namespace pos
