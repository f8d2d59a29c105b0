#pragma once
// The command side's view of the till's onboarding: what `onboarding_get_status` answers, read
// straight from the onboarding tables of the current store scope.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// The member's text when `value` is an object whose `key` is a string that is not blank after
// trimming Unicode white space; the text is kept untrimmed.
std::optional<std::string> non_blank_string_field(const Json& value, std::string_view key);

// The scope the onboarding commands work in: that of active_industry_code (unset counts as 1)
// under `app_data_dir`.
std::filesystem::path onboarding_command_scope_dir(const std::filesystem::path& app_data_dir);

// The status view of the store in `scope_dir`, keys in byte order; the default view when the
// scope has no store file yet. Fails with the store's error text.
Result<Json> read_onboarding_status(const std::filesystem::path& scope_dir);

// The `onboarding_get_status` command: its log lines under `app_data_dir` (none without one) and
// the view of the current scope.
Result<Json> onboarding_get_status_command(const std::optional<std::filesystem::path>& app_data_dir);

}  // namespace pos
