#include "core/api_runtime/auth_settings/identity/access_guards.h"

#include <string>
#include <utility>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/app/file_log.h"
#include "core/local_db/tenant_scope.h"

namespace pos {

// Both guards judge the current user of the session document by role number alone; the bearer
// token has already been matched with that session before any guard runs. Roles outside 1..4 can
// arrive with cloud or sync data; they name no right, so they admit nothing.
Status require_manager(const ApiState& state) {
  Result<std::shared_ptr<const AuthStateFile>> document = load_auth_snapshot(state.data_dir);
  if (!document.ok()) return std::move(document).error();
  auto user = find_current_user(**document);
  if (!user) return fail(401, "invalid_session", "Login is required.");
  if (user->role != kRoleOwner && user->role != kRoleManager) {
    return fail(403, "manager_required", "Manager role is required.");
  }
  return {};
}

Status require_cashier(const ApiState& state) {
  Result<std::shared_ptr<const AuthStateFile>> document = load_auth_snapshot(state.data_dir);
  if (!document.ok()) return std::move(document).error();
  auto user = find_current_user(**document);
  if (!user) return fail(401, "invalid_session", "Login is required.");
  if (user->role != kRoleOwner && user->role != kRoleManager && user->role != kRoleCashier) {
    return fail(403, "cashier_required", "Cashier role or above is required.");
  }
  return {};
}

Status require_owner(const ApiState& state) {
  Result<std::shared_ptr<const AuthStateFile>> document = load_auth_snapshot(state.data_dir);
  if (!document.ok()) return std::move(document).error();
  auto user = find_current_user(**document);
  if (!user) return fail(401, "invalid_session", "Login is required.");
  if (user->role != kRoleOwner) return fail(403, "owner_required", "Owner role is required.");
  return {};
}

Status require_permission(const ApiState& state, std::string_view key) {
  Result<std::shared_ptr<const AuthStateFile>> document = load_auth_snapshot(state.data_dir);
  if (!document.ok()) return std::move(document).error();
  auto user = find_current_user(**document);
  if (!user) return fail(401, "invalid_session", "Login is required.");
  Result<PermissionSet> held = load_effective_permissions(state, *user);
  if (!held.ok()) return std::move(held).error();
  if (!user->is_active || !held->contains(std::string(key))) {
    // The user reads what the act needs; the key itself goes only to the log.
    append_log_line(api_log_base_dir(state.data_dir), "INFO", "access",
                    "refused " + std::string(key) + " to user " + user->id);
    return fail(403, "permission_required", std::string(permission_need(key)));
  }
  return {};
}

}  // namespace pos
