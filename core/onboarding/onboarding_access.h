#pragma once
// Who may change onboarding. Until the till is bound to a tenant there is nobody to log in as, so
// the set-up routes are open; from then on only the owner's session may change the onboarding
// state. A till whose binding cannot be read counts as bound.

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Fails with the 401 or 403 refusal unless the request may change onboarding.
Status require_owner_after_onboarding(const ApiState& state, const ApiRequest& request);

}  // namespace pos
