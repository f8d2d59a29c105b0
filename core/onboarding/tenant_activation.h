#pragma once
// The steps that every road to a tenant shares (publish, register, binding to a cloud tenant): the
// refusal of a second tenant, the choice of the tenant's scope, its first rows and the
// active-tenant file the next start reads.
#include <filesystem>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/local_db/tenant_bootstrap.h"

namespace pos {

// 409 "tenant_already_bound" when the till already belongs to a tenant, or when another change
// moved it to a tenant's scope meanwhile. Call with the onboarding lock held; a binding that
// cannot be read refuses.
Status refuse_second_tenant(const ApiState& state);

// The tenant folder this scope already is; none for "_pending" or a name no tenant folder has.
std::optional<std::string> existing_tenant_folder(const std::filesystem::path& scope_dir);

// Where a new tenant's store goes. From the onboarding scope (industry code 0) it is a scope of
// its own under its industry's folder and `base` is the application data folder the onboarding
// folder is removed from; otherwise it is the request's scope. `active_folder` is what
// active-tenant.txt must name so that the next start finds that store.
struct NewTenantScope {
  ApiState target;
  std::optional<std::filesystem::path> base;
  std::string active_folder;
};
Result<NewTenantScope> choose_new_tenant_scope(const ApiState& state, int64_t industry_code,
                                               const std::string& tenant_id);

// Writes the tenant's first rows; 500 "native_api_sqlite_bootstrap_failed" (400/409 for data the
// store refuses).
Status write_tenant_rows(const std::filesystem::path& scope_dir, const TenantBootstrap& bootstrap);

// Names `folder` in active-tenant.txt; 500 "active_tenant_write_failed" when it cannot.
Status record_active_tenant(const std::filesystem::path& scope_dir, const std::string& folder);

}  // namespace pos
