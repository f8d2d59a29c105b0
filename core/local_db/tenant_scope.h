#pragma once
// Which scope directory the till works in. A scope is <base>/<industry folder>/<tenant folder>;
// the industry folder's active-tenant.txt names the tenant, "_pending" standing in until it does.
// The process-wide active and resolved scopes are core/app/active_scope.h's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/active_scope.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kActiveTenantFileName = "active-tenant.txt";
inline constexpr const char* kPendingScopeName = "_pending";

// The store scope directory for `industry_code` under `app_data_dir`; never fails. The first call
// reads active-tenant.txt and may move "_pending" to the named tenant's folder; every later call
// returns what the first (or the activation) gave.
std::filesystem::path resolve_tenant_scope_dir(const std::filesystem::path& app_data_dir,
                                               int64_t industry_code);

// A tenant id becomes a folder name, so it must name exactly one folder inside the industry
// folder: not empty, not "." or "..", no path separator and no control character.
bool is_valid_tenant_folder_name(std::string_view tenant_id);

// <base>/<industry folder>/<tenant id>; fails with 400 "invalid_tenant_id" for an id that cannot
// be a folder name. Creates nothing.
Result<std::filesystem::path> tenant_scope_dir(const std::filesystem::path& app_data_dir,
                                               int64_t industry_code, const std::string& tenant_id);

// Writes exactly the id's bytes into active-tenant.txt of the scope's industry folder, creating
// the folder. Fails with "scoped data dir has no parent directory", an invalid id or the system's
// text.
Status write_active_tenant(const std::filesystem::path& scope_dir, const std::string& tenant_id);

// Deletes <base>/_onboarding with everything in it, after closing the stores inside it; failures
// are ignored.
void remove_onboarding_scope(const std::filesystem::path& app_data_dir);

// Where the API's log lines go: the active scope, else the request's scope directory `data_dir`,
// except that the pending onboarding scope logs under the application data directory.
std::filesystem::path api_log_base_dir(const std::filesystem::path& data_dir);

}  // namespace pos
