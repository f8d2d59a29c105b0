#include "core/onboarding/onboarding_access.h"

#include "core/api_runtime/auth_settings/identity/access_control.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"

namespace pos {

Status require_owner_after_onboarding(const ApiState& state, const ApiRequest& request) {
  // The access check lets onboarding through while the till is unbound; once bound, the request
  // arrives here only with a valid session, which must also be the owner's.
  if (is_public_request(state, request)) return {};
  return require_owner(state);
}

}  // namespace pos
