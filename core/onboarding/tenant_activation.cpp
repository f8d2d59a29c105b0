#include "core/onboarding/tenant_activation.h"

#include "core/app/active_scope.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/tenant_scope.h"
#include "core/local_db/till_binding.h"

namespace pos {
namespace fs = std::filesystem;

Status refuse_second_tenant(const ApiState& state) {
  Error conflict{409, "tenant_already_bound", "This till already belongs to a tenant."};
  // A request that waited for the lock while another one bound the till still names the scope it
  // started in; the till has moved on to the tenant's scope.
  if (auto active = active_scope_dir(); active && *active != state.data_dir) return conflict;
  Result<bool> bound = till_is_bound(state.data_dir);
  if (!bound.ok()) return std::move(bound).error();
  if (*bound) return conflict;
  return {};
}

// A till reset in its tenant's scope makes its tenant there again, and active-tenant.txt must go on
// naming the folder that holds the store.
std::optional<std::string> existing_tenant_folder(const fs::path& scope_dir) {
  std::string name = scope_dir.filename().string();
  if (name == kPendingScopeName || !is_valid_tenant_folder_name(name)) return std::nullopt;
  return name;
}

Result<NewTenantScope> choose_new_tenant_scope(const ApiState& state, int64_t industry_code,
                                               const std::string& tenant_id) {
  NewTenantScope chosen{state, std::nullopt, {}};
  if (state.industry_code == 0 && state.data_dir.has_parent_path() &&
      state.data_dir.parent_path().has_parent_path()) {
    fs::path base = state.data_dir.parent_path().parent_path();
    Result<fs::path> scope = tenant_scope_dir(base, industry_code, tenant_id);
    if (!scope.ok()) return std::move(scope).error();
    chosen.target.data_dir = *scope;
    chosen.base = std::move(base);
  }
  chosen.active_folder = existing_tenant_folder(chosen.target.data_dir).value_or(tenant_id);
  return chosen;
}

Status write_tenant_rows(const fs::path& scope_dir, const TenantBootstrap& bootstrap) {
  Result<fs::path> written = bootstrap_tenant_database(scope_dir, bootstrap);
  // The rows behind the onboarding document changed under its cached copy.
  invalidate_document_scope(scope_dir, "onboarding");
  if (!written.ok()) {
    return store_write_refusal(written.error(), "native_api_sqlite_bootstrap_failed");
  }
  return {};
}

// The next start finds the tenant's scope only through this file.
Status record_active_tenant(const fs::path& scope_dir, const std::string& folder) {
  Status recorded = write_active_tenant(scope_dir, folder);
  if (recorded.ok()) return {};
  return fail(500, "active_tenant_write_failed",
              "The active tenant could not be recorded: " + recorded.error().message);
}

}  // namespace pos
