#include "core/api_runtime/auth_settings/access_guards.h"

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/auth_document.h"

namespace pos {

// Both guards judge the current user of the session document by role number alone; the bearer
// token has already been matched with that session before any guard runs.
GuardResult require_manager(const ApiState& state) {
  auto user = find_current_user(load_auth_document(state));
  if (!user) return error_response(401, "invalid_session", "Login is required.");
  if (user->role > kRoleManager) {
    return error_response(403, "manager_required", "Manager role is required.");
  }
  return std::nullopt;
}

GuardResult require_owner(const ApiState& state) {
  auto user = find_current_user(load_auth_document(state));
  if (!user) return error_response(401, "invalid_session", "Login is required.");
  if (user->role != kRoleOwner) return error_response(403, "owner_required", "Owner role is required.");
  return std::nullopt;
}

}  // namespace pos
