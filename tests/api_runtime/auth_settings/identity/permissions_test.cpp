#include "core/api_runtime/auth_settings/identity/permissions.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/api_runtime/auth_settings/permission_fixture.h"

namespace pos {
namespace {

using Keys = std::vector<std::string>;

Keys all_keys() { return Keys(kPermissionKeys.begin(), kPermissionKeys.end()); }

TEST(RoleDefaultPermissions, ByRoleNumberInKeyOrder) {
  Keys manager = all_keys();
  std::erase(manager, "users.manage");
  std::erase(manager, "settings.fiscal_tax.manage");
  const struct {
    int64_t role;
    Keys keys;
  } cases[] = {
      {-3, all_keys()}, {0, all_keys()}, {1, all_keys()},       {2, manager},
      {3, {"cash.movement.create"}},    {4, {}},                 {99, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(role_default_permissions(c.role), c.keys) << c.role;
  EXPECT_EQ(manager.size(), 15u);
}

TEST(ApplyPermissionRows, ZeroRemovesAndEverythingElseAdds) {
  PermissionSet keys = {"void.approve", "refund.approve", "price.override", "data.export"};
  apply_permission_rows(keys, {
                                  Json{{"permissionKey", "void.approve"}, {"isAllowed", 0}},
                                  Json{{"permissionKey", "refund.approve"}, {"isAllowed", "0.0"}},
                                  Json{{"permissionKey", "price.override"}, {"isAllowed", -0.0}},
                                  // A boolean false is not a number: it adds the key.
                                  Json{{"permissionKey", "cash.drawer.open"}, {"isAllowed", false}},
                                  Json{{"permissionKey", "sync.retry.force"}, {"isAllowed", nullptr}},
                                  Json{{"permissionKey", "users.manage"}, {"isAllowed", "no"}},
                                  Json{{"permissionKey", "inventory.manage"}},
                                  Json{{"permissionKey", "made.up"}, {"isAllowed", 2}},
                                  Json{{"permissionKey", 5}, {"isAllowed", 0}},
                                  Json{{"isAllowed", 0}},
                                  Json::array({"data.export", 0}),
                              });
  EXPECT_EQ(keys, (PermissionSet{"cash.drawer.open", "data.export", "inventory.manage", "made.up",
                                 "sync.retry.force", "users.manage"}));
}

TEST(NormalizeIsAllowed, NumbersBecomeBooleansOthersStay) {
  const struct {
    Json in;
    Json out;
  } cases[] = {
      {1, true}, {0, false}, {"0", false}, {"2.5", true}, {0.0, false},
      {true, true}, {false, false}, {nullptr, nullptr}, {"yes", "yes"},
  };
  for (const auto& c : cases) {
    Json row{{"isAllowed", c.in}, {"permissionKey", "x"}};
    normalize_is_allowed(row);
    EXPECT_EQ(row["isAllowed"], c.out) << c.in.dump();
  }
  Json missing{{"permissionKey", "x"}};
  normalize_is_allowed(missing);
  EXPECT_FALSE(missing.contains("isAllowed"));
}

class EffectivePermissions : public testing_support::PermissionStoreTest {};

TEST_F(EffectivePermissions, TemplatesAdjustDefaultsAndOverridesComeLast) {
  run("INSERT INTO role_permission_templates (id, tenant_id, role, permission_key, is_allowed, "
      "created_at, updated_at) VALUES ('t1','local-tenant',2,'users.manage',1,0,0), "
      "('t2','local-tenant',2,'refund.approve',0,0,0), ('t3','local-tenant',2,'void.approve',1,0,0)");
  run("INSERT INTO user_permission_overrides (id, tenant_id, user_id, permission_key, is_allowed, "
      "created_at, updated_at) VALUES ('o1','local-tenant','manager','void.approve',0,0,0)");

  PermissionSet manager = effective_permissions(state_, stored_user("manager"));
  EXPECT_TRUE(manager.contains("users.manage"));
  EXPECT_FALSE(manager.contains("refund.approve"));
  EXPECT_FALSE(manager.contains("void.approve"));
  EXPECT_FALSE(manager.contains("settings.fiscal_tax.manage"));
  EXPECT_EQ(manager.size(), 14u);
  EXPECT_EQ(*manager.begin(), "cash.drawer.open");  // byte order, not key order

  // Another role's template and another user's override leave the cashier alone.
  EXPECT_EQ(effective_permissions(state_, stored_user("cashier")),
            PermissionSet{"cash.movement.create"});
  EXPECT_TRUE(effective_permissions(state_, stored_user("staff")).empty());
}

TEST_F(EffectivePermissions, HoldingNeedsAnActiveUser) {
  EXPECT_TRUE(user_holds_permission(state_, stored_user("manager"), "void.approve"));
  EXPECT_FALSE(user_holds_permission(state_, stored_user("gone"), "void.approve"));
  EXPECT_FALSE(user_holds_permission(state_, stored_user("manager"), "users.manage"));
  EXPECT_FALSE(user_holds_permission(state_, stored_user("cashier"), "void.approve"));
  EXPECT_TRUE(user_holds_permission(state_, stored_user("owner"), "users.manage"));
}

TEST_F(EffectivePermissions, AnotherTenantsRowsDoNotCount) {
  run("INSERT INTO tenants (id, name, industry, industry_code, revenue_authority, is_active, "
      "created_at, updated_at) VALUES ('other', 'O', 'retail', 1, 1, 1, 0, 0)");
  run("INSERT INTO role_permission_templates (id, tenant_id, role, permission_key, is_allowed, "
      "created_at, updated_at) VALUES ('t1','other',3,'void.approve',1,0,0)");
  EXPECT_EQ(effective_permissions(state_, stored_user("cashier")),
            PermissionSet{"cash.movement.create"});
}

}  // namespace
}  // namespace pos
