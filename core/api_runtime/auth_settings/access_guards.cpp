#include "core/api_runtime/auth_settings/access_guards.h"

#include "core/api_runtime/api_response.h"

namespace pos {
namespace {

// Until the session is read, nobody counts as logged in: a guarded route must refuse rather than
// let an unknown caller reach a manager's or owner's action.
GuardResult refuse_without_session() {
  return error_response(401, "invalid_session", "Login is required.");
}

}  // namespace

GuardResult require_manager(const ApiState&) {
  // placeholder: the role of the current user of the "auth" document (load_auth_document) fills
  // this: roles 1 and 2 allowed, 403 "manager_required" "Manager role is required." otherwise.
  return refuse_without_session();
}

GuardResult require_owner(const ApiState&) {
  // placeholder: the role of the current user of the "auth" document (load_auth_document) fills
  // this: role 1 allowed, 403 "owner_required" "Owner role is required." otherwise.
  return refuse_without_session();
}

}  // namespace pos
