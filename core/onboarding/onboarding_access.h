#pragma once
// Who may change onboarding. Until the till has an owner there is nobody to log in as, so the
// set-up routes are open; from then on only the owner's session may change the onboarding state.
#include <optional>

#include "core/api_runtime/api_types.h"

namespace pos {

// Nothing when the request may change onboarding; otherwise the 401 or 403 answer.
std::optional<ApiResponse> onboarding_change_refusal(const ApiState& state,
                                                     const ApiRequest& request);

}  // namespace pos
