#pragma once
// Which scope directory the till works in: the active tenant's once onboarding has chosen one,
// else the one resolved from the industry folder at start.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/api_runtime/api_types.h"

namespace pos {

// The scope directory of the active tenant; absent until onboarding activates one.
std::optional<std::filesystem::path> active_scope_dir();
void set_active_scope_dir(std::filesystem::path scope_dir);

// The store scope directory for `industry_code` under `app_data_dir`; never fails.
std::filesystem::path resolve_tenant_scope_dir(const std::filesystem::path& app_data_dir,
                                               int64_t industry_code);

// Where the API's log lines go: the active scope, else the state's scope directory, except that
// the pending onboarding scope logs under the application data directory.
std::filesystem::path api_log_base_dir(const ApiState& state);

}  // namespace pos
