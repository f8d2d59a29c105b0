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

// The industry's navigation, in order; also the only module keys its owner may choose.
std::vector<std::string> navigation_module_keys(int64_t industry_code);
// The navigation keys as a JSON array, "dashboard" written as "overview".
Json nav_sections_json(int64_t industry_code);

// What the front end mounts its screens from: the industry's names, navigation, role names and
// the flags (inside `features` and, but for `industry`, also at the top level).
Json build_vertical_profile(int64_t industry_code, const Json& flags);

// The owner's choice of modules from a body {"moduleKeys": [...]}: trimmed, blanks and repeats
// dropped, "settings" added; the "invalid_modules" message when the body is not such an object, a
// key is not a text, or a key is not one of the industry's navigation keys (case-sensitive).
Result<std::vector<std::string>> selected_module_keys(const Json& body, int64_t industry_code);

// {"industry": code, every flag: whether a key turns it on}; EnableSettings is always on.
Json desktop_feature_flags(const std::vector<std::string>& module_keys, int64_t industry_code);

// Whether the tenant works with register sessions: its effective EnableRegisterSessions flag (the
// industry's defaults when nothing is stored); true when the flags cannot be read.
bool register_sessions_enabled(const ApiState& state);

// Without register sessions a till must not insist on an open session: records
// session.requireOpenSession "false" unless the flags turn register sessions on.
Status apply_register_session_policy(const ApiState& state, const Json& flags);

// Stores the flags of the draft's modules (the industry's defaults when it names none) for the
// current tenant; "desktop_features_write_failed" when they cannot be stored (400 or 409 for a
// write the store refused, else 500).
Status save_desktop_modules(const ApiState& state, const std::optional<DraftData>& draft);

}  // namespace pos
