/*
 * Drives the permission handlers directly, without a server: the fixture's wrappers build the path
 * arguments and body, call the handler as the current session user, and the tests check both the
 * answer and the rows left in the store. Who is asking is shared state set by as(), so it has to
 * be chosen before a call and again after a helper that switches it. Effective permissions come
 * from role defaults, then role templates, then a user's own overrides, and the tests change one
 * layer at a time to see the result move. Refused requests are followed by row checks where a
 * partial write would matter.
 */
#include "core/api_runtime/auth_settings/permission_routes.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "tests/api_runtime/auth_settings/permission_fixture.h"

namespace pos {
namespace {

class PermissionRoutes : public testing_support::PermissionStoreTest {
 protected:
  // The role travels as text because it comes from the path, which lets tests send forms such as
  // "2.0" or "+2" that an integer parameter could not express.
  ApiResponse put_role(const std::string& role, const std::string& body) {
    return call(update_role_permissions, "PUT", body, args_of({{"role", role}}));
  }
  ApiResponse put_override(const std::string& user, const std::string& key, const std::string& body) {
    return call(set_permission_override, "PUT", body, args_of({{"id", user}, {"permission", key}}));
  }
  ApiResponse delete_override(const std::string& user, const std::string& key) {
    return call(delete_permission_override, "DELETE", "", args_of({{"id", user}, {"permission", key}}));
  }
  // Switches the session to `user` and leaves it there, so a test that goes on to change
  // permissions must call as("owner") again first.
  Json permissions_of(const std::string& user) {
    as(user);
    ApiResponse answer = call(get_effective_permissions, "GET");
    EXPECT_EQ(answer.status, 200);
    return body_of(answer);
  }
  // Sorted by key so tests can index the rows: cash.movement.create comes before refund.approve,
  // which comes before void.approve. is_allowed stays the stored 0 or 1 here, not a boolean.
  Json template_rows(int role) {
    return rows("SELECT permission_key, is_allowed, source, updated_by FROM role_permission_templates "
                "WHERE role = " + std::to_string(role) + " ORDER BY permission_key");
  }
  // An empty `message` means the text is not compared, only the status and the code.
  static void expect_error(const ApiResponse& answer, uint16_t status, const std::string& code,
                           const std::string& message = "") {
    EXPECT_EQ(answer.status, status) << answer.body;
    Json body = Json::parse(answer.body);
    EXPECT_EQ(body["error"], code) << answer.body;
    if (!message.empty()) {
      EXPECT_EQ(body["message"], message);
    }
  }
};

TEST_F(PermissionRoutes, EffectiveKeysOfTheSessionUser) {
  Json all = all_permissions_json();
  // Size, first and last entry pin down the order of the full list, which is not alphabetical: it
  // starts with discount.override and ends with data.export.
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all.front(), "discount.override");
  EXPECT_EQ(all.back(), "data.export");

  // Without a user the handler still answers with the full key list and an empty set of
  // permissions, not with an error.
  as("");
  ApiResponse nobody = call(get_effective_permissions, "GET");
  EXPECT_EQ(nobody.body, Json({{"allPermissions", all}, {"permissions", Json::array()}}).dump());
  EXPECT_EQ(permissions_of("cashier"),
            Json({{"allPermissions", all}, {"permissions", {"cash.movement.create"}}}));
  EXPECT_EQ(permissions_of("staff")["permissions"], Json::array());

  // The manager: a role template grants users.manage, his override removes void.approve.
  as("owner");
  // The template entry adds to what the manager's role has by default: void.approve is not in it,
  // yet it needs an override to go away.
  ASSERT_EQ(put_role("2", R"({"permissions":[{"permission":"users.manage","isAllowed":true}]})").status, 200);
  ASSERT_EQ(put_override("manager", "void.approve", R"({"isAllowed":false})").status, 200);
  Json manager = permissions_of("manager")["permissions"];
  EXPECT_NE(std::find(manager.begin(), manager.end(), "users.manage"), manager.end());
  EXPECT_EQ(std::find(manager.begin(), manager.end(), "void.approve"), manager.end());
  // The effective keys are sorted, unlike allPermissions, so cash.drawer.open leads here.
  EXPECT_TRUE(std::is_sorted(manager.begin(), manager.end()));
  EXPECT_EQ(manager.front(), "cash.drawer.open");
}

TEST_F(PermissionRoutes, ConfigurationViewHasThreeRoleDefaultsAndBooleanRows) {
  // Both rows are written straight into the store with 1 and 0, so the checks below show the view
  // turning integers into booleans.
  run("INSERT INTO role_permission_templates (id, tenant_id, role, permission_key, is_allowed, "
      "created_at, updated_at) VALUES ('t1','local-tenant',3,'void.approve',1,5,5)");
  run("INSERT INTO user_permission_overrides (id, tenant_id, user_id, permission_key, is_allowed, "
      "created_at, updated_at) VALUES ('o1','local-tenant','cashier','cash.movement.create',0,5,5)");
  ApiResponse answer = call(get_permission_configuration, "GET");
  ASSERT_EQ(answer.status, 200);
  // rfind with position 0 matches at the start of the text only; the check is on the raw body
  // because the parsed document no longer shows how the text began.
  EXPECT_EQ(answer.body.rfind(R"({"allPermissions":[)", 0), 0u);
  Json body = body_of(answer);
  ASSERT_EQ(body["roleDefaults"].size(), 3u);
  // Index i holds role i + 1. Row t1 gives role 3 void.approve, yet its entry must still equal
  // role_default_permissions(3): templates are listed beside the defaults, not merged into them.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(body["roleDefaults"][i]["role"], i + 1);
    EXPECT_EQ(body["roleDefaults"][i]["permissions"], Json(role_default_permissions(i + 1)));
  }
  EXPECT_EQ(body["roleTemplates"][0]["isAllowed"], true);
  EXPECT_EQ(body["roleTemplates"][0]["permissionKey"], "void.approve");
  EXPECT_EQ(body["userOverrides"][0]["isAllowed"], false);
  EXPECT_EQ(body["userOverrides"][0]["userId"], "cashier");
}

TEST_F(PermissionRoutes, RoleTemplateRequestChecks) {
  as("owner");
  // An empty code marks a request that must succeed, and an empty message one whose text is not
  // compared. A fractional role in the body may still match: 2.4 matches 2 and -3.4 matches -3,
  // but 2.5 does not match 2 and -2.5 does not match -2. The path takes a sign but no decimal
  // point, and `true` in the body does not count as a mismatch.
  const struct {
    std::string role;
    std::string body;
    uint16_t status;
    std::string code;
    std::string message;
  } cases[] = {
      {"abc", R"({"permissions":[]})", 400, "invalid_role", "Role must be numeric."},
      {"2.0", R"({"permissions":[]})", 400, "invalid_role", "Role must be numeric."},
      {"", R"({"permissions":[]})", 400, "invalid_role", "Role must be numeric."},
      {"2", "{", 400, "invalid_json", ""},
      {"2", "[1]", 400, "invalid_body", "permissions array is required."},
      {"2", R"({"role":3,"permissions":[]})", 400, "role_mismatch", "Role in path and body must match."},
      {"2", R"({"role":"2.5","permissions":[]})", 400, "role_mismatch", ""},
      {"-2", R"({"role":-2.5,"permissions":[]})", 400, "role_mismatch", ""},
      {"2", R"({"role":2,"permissions":{}})", 400, "invalid_body", "permissions array is required."},
      {"2", R"({"role":2})", 400, "invalid_body", ""},
      {"2", R"({"role":"2","permissions":[]})", 200, "", ""},
      {"2", R"({"role":2.4,"permissions":[]})", 200, "", ""},
      {"+2", R"({"role":true,"permissions":[]})", 200, "", ""},
      {"-3", R"({"role":-3.4,"permissions":[]})", 200, "", ""},
  };
  for (const auto& c : cases) {
    ApiResponse answer = put_role(c.role, c.body);
    if (c.code.empty()) {
      EXPECT_EQ(answer.status, 200) << c.role << " " << c.body << " " << answer.body;
    } else {
      SCOPED_TRACE(c.role + " " + c.body);
      expect_error(answer, c.status, c.code, c.message);
    }
  }
}

TEST_F(PermissionRoutes, ReplacingATemplateIsAllOrNothing) {
  as("owner");
  // Five entries, three rows: void.approve has no isAllowed and is granted, cash.movement.create
  // is denied, refund.approve is granted, and the entries with a numeric key or no object at all
  // are skipped without failing the request.
  ApiResponse first = put_role("3", R"({"permissions":[{"permission":"void.approve"},)"
                                    R"({"permission":"cash.movement.create","isAllowed":false},)"
                                    R"({"permission":7},"x",{"permission":"refund.approve","isAllowed":"no"}]})");
  ASSERT_EQ(first.status, 200) << first.body;
  // The answer gives the role's resulting set, not the rows: the cashier default
  // cash.movement.create is gone because its row denies it, and the two grants are added in sorted
  // order.
  EXPECT_EQ(first.body, R"({"permissions":["refund.approve","void.approve"],"role":3})");
  Json stored = template_rows(3);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], Json({{"isAllowed", 0}, {"permissionKey", "cash.movement.create"},
                             {"source", "owner-configured"}, {"updatedBy", "owner"}}));
  EXPECT_EQ(stored[1]["isAllowed"], 1);  // a non-boolean isAllowed grants
  EXPECT_EQ(stored[2]["permissionKey"], "void.approve");

  // The same key twice breaks the unique rule: nothing changes, the earlier rows stay.
  ApiResponse twice = put_role("3", R"({"permissions":[{"permission":"data.export"},{"permission":"data.export"}]})");
  EXPECT_EQ(twice.status, 409);
  Json error = body_of(twice);
  // A failure from the store carries the error text alone, without the message member that refused
  // requests have.
  ASSERT_EQ(error.size(), 1u) << twice.body;
  EXPECT_NE(error["error"].get<std::string>().find("UNIQUE"), std::string::npos);
  EXPECT_EQ(template_rows(3), stored);

  // An empty array removes the role's rows, denials included, so the default cash.movement.create
  // comes back.
  ApiResponse cleared = put_role("3", R"({"permissions":[]})");
  ASSERT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, R"({"permissions":["cash.movement.create"],"role":3})");
  EXPECT_EQ(template_rows(3), Json::array());
}

TEST_F(PermissionRoutes, GrantingAKeyTheManagerLacksTakesTheOwner) {
  as("manager");
  const std::string grant_fiscal =
      R"({"permissions":[{"permission":"settings.fiscal_tax.manage","isAllowed":true}]})";
  expect_error(put_role("2", grant_fiscal), 403, "owner_required", "Owner role is required.");
  expect_error(put_override("manager", "settings.fiscal_tax.manage", R"({"isAllowed":true})"), 403,
               "owner_required");
  // A made-up key is not one the manager holds, so he gets the owner refusal and not a complaint
  // about an unknown key.
  expect_error(put_override("manager", "made.up", R"({"isAllowed":true})"), 403, "owner_required");
  // The refusals above must leave no trace: the check for the owner has to come before the first
  // write.
  EXPECT_EQ(rows("SELECT id FROM role_permission_templates"), Json::array());
  EXPECT_EQ(rows("SELECT id FROM user_permission_overrides"), Json::array());

  // Denying, and granting what he holds, stays open to the manager.
  EXPECT_EQ(put_override("cashier", "void.approve", R"({"isAllowed":false})").status, 200);
  // One body mixes a grant of void.approve, which he holds, with a denial of users.manage, which
  // he does not: holding the key matters for granting only.
  EXPECT_EQ(put_role("3", R"({"permissions":[{"permission":"void.approve"},)"
                          R"({"permission":"users.manage","isAllowed":false}]})").status, 200);
  // Once his own override withdraws a key, he can no longer hand it out.
  ASSERT_EQ(put_override("manager", "refund.approve", R"({"isAllowed":false})").status, 200);
  expect_error(put_override("cashier", "refund.approve", R"({"isAllowed":true})"), 403, "owner_required");

  as("owner");
  // The same requests pass for the owner, so the earlier refusals depended on who asked and not on
  // the body.
  EXPECT_EQ(put_role("2", grant_fiscal).status, 200);
  EXPECT_EQ(put_override("manager", "settings.fiscal_tax.manage", R"({"isAllowed":true})").status, 200);
}

TEST_F(PermissionRoutes, OverrideRequestChecks) {
  as("owner");
  // Deleting refuses an unknown key, whereas the owner may store an override for the same made.up
  // key, as the next test does.
  expect_error(delete_override("cashier", "made.up"), 400, "invalid_permission", "Unknown permission.");
  // Stricter than the role template, where the text "no" still grants: an override needs a real
  // boolean.
  expect_error(put_override("cashier", "void.approve", R"({"isAllowed":"true"})"), 400, "invalid_body",
               "isAllowed is required.");
  expect_error(put_override("cashier", "void.approve", "[true]"), 400, "invalid_body");
  expect_error(put_override("cashier", "void.approve", "{"), 400, "invalid_json");
  expect_error(put_override("cashier", "void.approve",
                            R"({"permission":"refund.approve","isAllowed":true})"),
               400, "permission_mismatch", "Permission in path and body must match.");
  // A non-text permission in the body is not compared.
  EXPECT_EQ(put_override("cashier", "void.approve", R"({"permission":1,"isAllowed":true})").status, 200);

  // A user the store does not know is refused by the store for the request's data.
  ApiResponse unknown = put_override("nobody", "void.approve", R"({"isAllowed":true})");
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  // Again a single member, as with the duplicate key: the store's own text is the whole error.
  EXPECT_EQ(body_of(unknown).size(), 1u);
}

TEST_F(PermissionRoutes, SecondPutUpdatesTheSameRowAndDeleteClearsIt) {
  as("owner");
  // The reason is stored with its blanks, untrimmed.
  ApiResponse first = put_override("cashier", "made.up", R"({"isAllowed":true,"reason":" x "})");
  ASSERT_EQ(first.status, 200) << first.body;
  Json before = rows("SELECT id, created_at, reason, is_allowed FROM user_permission_overrides");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["reason"], " x ");

  // Leaving out the reason clears the earlier one, since the row is overwritten with what this
  // request sends. Its id and creation time survive, which shows an update and not a delete
  // followed by an insert.
  ApiResponse second = put_override("cashier", "made.up", R"({"isAllowed":false})");
  ASSERT_EQ(second.status, 200);
  Json after = rows("SELECT id, created_at, reason, is_allowed FROM user_permission_overrides");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], before[0]["id"]);
  EXPECT_EQ(after[0]["createdAt"], before[0]["createdAt"]);
  EXPECT_EQ(after[0]["reason"], nullptr);
  EXPECT_EQ(after[0]["isAllowed"], 0);
  Json answer = body_of(second);
  EXPECT_EQ(answer["userId"], "cashier");
  EXPECT_EQ(answer["overrides"][0]["isAllowed"], false);
  EXPECT_EQ(answer["overrides"][0]["updatedBy"], "owner");

  ASSERT_EQ(put_override("cashier", "void.approve", R"({"isAllowed":true})").status, 200);
  ApiResponse removed = delete_override("cashier", "void.approve");
  ASSERT_EQ(removed.status, 200);
  // One override remains because the made.up row from above is untouched; the delete removes a
  // single key, not the user's whole set.
  EXPECT_EQ(body_of(removed)["overrides"].size(), 1u);
  // Deleting what is already gone succeeds, so a repeated request does no harm.
  ApiResponse again = delete_override("cashier", "void.approve");
  EXPECT_EQ(again.status, 200);
}

}  // namespace
}  // namespace pos
