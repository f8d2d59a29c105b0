#pragma once
// Who may call the local API. Every request must carry the current session's access token as
// "Authorization: Bearer <token>", except the few public routes listed in access_control.cpp:
// preflight, health, login and refresh, the onboarding status and image proxy, and onboarding
// itself while the till has no owner.

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// True when the request needs no login.
bool is_public_request(const ApiState& state, const ApiRequest& request);

// Fails with 401 "invalid_session" unless the request may go on. Run once per request, before
// routing.
Status check_request_access(const ApiState& state, const ApiRequest& request,
                                                const RequestCredentials& credentials);

}  // namespace pos
