#pragma once
// The tenant's modules (the screens it has switched on) and the feature flags they turn on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "core/local_db/onboarding_state.h"

namespace pos {

// The flag a module key turns on (key trimmed, ASCII letters lowered); none for an unknown key.
std::optional<std::string> module_flag_name(std::string_view module_key);

// The industry's default module selection, in order; codes without a row of their own use
// retail's.
std::vector<std::string> default_module_keys(int64_t industry_code);

// {"industry": code, every flag: whether a key turns it on}; EnableSettings is always on.
Json desktop_feature_flags(const std::vector<std::string>& module_keys, int64_t industry_code);

// Without register sessions a till must not insist on an open session: records
// session.requireOpenSession "false" unless the flags turn register sessions on.
Status apply_register_session_policy(const ApiState& state, const Json& flags);

// Stores the flags of the draft's modules (the industry's defaults when it names none) for the
// current tenant; the 500 "desktop_features_write_failed" answer when they cannot be stored.
Status save_desktop_modules(const ApiState& state, const std::optional<DraftData>& draft);

}  // namespace pos
