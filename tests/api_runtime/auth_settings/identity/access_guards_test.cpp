/*
 * Calls the access guards directly and checks the error code and HTTP status they return. The
 * manager and owner guards are run on a small auth document whose session is moved from user to
 * user, and they go by the role stored there. The permission guard runs on the fuller store of the
 * other fixture, because it works from effective keys and not from the role alone.
 */
#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"

#include <gtest/gtest.h>

#include "tests/api_runtime/auth_settings/auth_fixture.h"
#include "tests/api_runtime/auth_settings/permission_fixture.h"

namespace pos {
namespace {

using AccessGuards = testing_support::AuthStoreTest;

// Turns success into a word of its own, so one table column can hold both outcomes.
std::string code_of(const Status& result) {
  return result.ok() ? "allowed" : result.error().code;
}

TEST_F(AccessGuards, WithoutSessionBothGuardsAskForALogin) {
  EXPECT_EQ(code_of(require_manager(state)), "invalid_session");
  EXPECT_EQ(code_of(require_owner(state)), "invalid_session");
  EXPECT_EQ(require_owner(state).error().http_status, 401);
  seed_user("u1", "a@x", kRoleOwner);
  // The session names an id that no stored user has, and that counts as not being logged in.
  set_session("someone-else", "tok");
  EXPECT_EQ(code_of(require_manager(state)), "invalid_session");
  EXPECT_EQ(code_of(require_owner(state)), "invalid_session");
}

// The role must match exactly: 0 and -1 lie below the owner's 1 but gain nothing from it. The last
// row shows that these two guards do not look at the active flag.
TEST_F(AccessGuards, RolesDecide) {
  struct Case {
    UserRole role;
    bool active;
    const char* manager;
    const char* owner;
  } cases[] = {
      {1, true, "allowed", "allowed"},
      {2, true, "allowed", "owner_required"},
      {3, true, "manager_required", "owner_required"},
      {4, true, "manager_required", "owner_required"},
      {0, true, "manager_required", "owner_required"},
      {-1, true, "manager_required", "owner_required"},
      {1, false, "allowed", "allowed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Seeding appends to the same document, so each case needs an id of its own. The session then
    // moves to the newest user.
    std::string id = "u" + std::to_string(n++);
    seed_user(id, id + "@x", c.role, "", c.active);
    set_session(id, "tok");
    EXPECT_EQ(code_of(require_manager(state)), c.manager) << c.role;
    EXPECT_EQ(code_of(require_owner(state)), c.owner) << c.role;
  }
}

// A full store, so the role templates and user overrides the effective keys come from are there.
using RequirePermission = testing_support::PermissionStoreTest;

TEST_F(RequirePermission, APermissionIsJudgedByTheEffectiveKeysOfAnActiveUser) {
  // An empty user stands for no session, hence the 401 below, while a known user without the key
  // gets a 403.
  as("");
  EXPECT_EQ(code_of(require_permission(state_, "inventory.manage")), "invalid_session");
  EXPECT_EQ(require_permission(state_, "inventory.manage").error().http_status, 401);
  struct Case {
    const char* user;
    const char* expected;
  } cases[] = {
      {"owner", "allowed"},
      {"manager", "allowed"},
      {"cashier", "permission_required"},
      {"gone", "permission_required"},  // an inactive manager
  };
  for (const auto& c : cases) {
    as(c.user);
    Status result = require_permission(state_, "inventory.manage");
    EXPECT_EQ(code_of(result), c.expected) << c.user;
    if (!result.ok()) {
      EXPECT_EQ(result.error().http_status, 403);
      // The message depends on the key that was asked for, so it is compared with the text for
      // that same key.
      EXPECT_EQ(result.error().message, std::string(permission_need("inventory.manage")));
    }
  }
  // A manager lacks the users key by default.
  as("manager");
  EXPECT_EQ(code_of(require_permission(state_, "users.manage")), "permission_required");
}

}  // namespace
}  // namespace pos
