// A manager who may manage users re-sends grants a role or user already has (the role defaults
// screen sends every key), over HTTP against a published till: only keys new to the role or the
// user take the owner.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::json_of;
using testing_support::send_to_till;
using testing_support::TestResponse;

const std::string kFiscal = "settings.fiscal_tax.manage";

// Calls through till_.send() go out as the owner, while as() carries the token of a signed-in
// user, so a test can send the same body under both identities.
class PermissionRegrant : public ::testing::Test {
 protected:
  // The status check is non-fatal, so a failed creation still returns; a body without an id gives
  // an empty string, which later ends up inside the request paths.
  std::string create_user(const std::string& email, int role) {
    TestResponse created = till_.send(
        "POST", "/api/users",
        Json{{"email", email}, {"password", "user-pass-1"}, {"role", role}, {"firstName", "Test"}}.dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    return json_of(created).value("id", std::string());
  }
  TestResponse as(const std::string& token, const std::string& method, const std::string& target,
                  const Json& body) {
    return send_to_till(till_.port(), method, target, body.dump(), token);
  }
  // The role's whole set as the screen sends it: every key, `allowed` ones allowed.
  static Json role_body(int role, const std::set<std::string>& allowed) {
    // Keys outside `allowed` are sent as explicit denials, not left out: {kFiscal} gives one true
    // entry and sixteen false ones. A key in `allowed` that is missing from the list below is
    // dropped without a sign.
    Json permissions = Json::array();
    for (const char* key : {"discount.override", "refund.approve", "void.approve", "price.override",
                            "cash.drawer.open", "cash.movement.create", "register.close.blind",
                            "reports.sensitive.view", "users.manage", "inventory.manage",
                            "settings.fiscal_tax.manage", "promotions.manage", "purchasing.manage",
                            "inventory.stock_adjustment.approve",
                            "purchasing.purchase_order.approve", "sync.retry.force", "data.export"}) {
      permissions.push_back({{"permission", key}, {"isAllowed", allowed.contains(key)}});
    }
    return Json{{"role", role}, {"permissions", permissions}};
  }
  static Json grant(const std::string& key) {
    return Json{{"permission", key}, {"isAllowed", true}, {"reason", "Owner permission configuration"}};
  }

  testing_support::OnboardedTill till_;
};

TEST_F(PermissionRegrant, ResentGrantsPassAndNewOnesTakeTheOwner) {
  ASSERT_TRUE(till_.ready());
  std::string manager = create_user("m@shop.pk", 2);
  std::string staff = create_user("s@shop.pk", 4);
  std::string cashier = create_user("c@shop.pk", 3);
  // The manager gets users.manage as a personal override, so the refusals further down turn on the
  // key being granted and not on his access to user management.
  ASSERT_EQ(till_.send("PUT", "/api/users/" + manager + "/permission-overrides/users.manage",
                       grant("users.manage").dump()).status, 200u);
  // One body serves both senders: the owner stores it first, then the manager repeats it
  // unchanged. Storing first matters, as otherwise the key would be new to role 4.
  const Json staff_set = role_body(4, {kFiscal});
  TestResponse owner_put = till_.send("PUT", "/api/auth/permission-configuration/roles/4", staff_set.dump());
  ASSERT_EQ(owner_put.status, 200u) << owner_put.body;

  TestResponse login = send_to_till(till_.port(), "POST", "/api/auth/login",
                                    Json{{"identifier", "m@shop.pk"}, {"password", "user-pass-1"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  const std::string token = json_of(login).value("accessToken", std::string());

  // Re-sending what role 4 and its member already have.
  TestResponse resent = as(token, "PUT", "/api/auth/permission-configuration/roles/4", staff_set);
  EXPECT_EQ(resent.status, 200u) << resent.body;
  // The staff user has no override of her own; she holds the key through role 4. A personal grant
  // of a key the role already gives therefore counts as a repeat, although it is her first
  // override.
  TestResponse kept = as(token, "PUT", "/api/users/" + staff + "/permission-overrides/" + kFiscal, grant(kFiscal));
  EXPECT_EQ(kept.status, 200u) << kept.body;

  // Granting the key where it is new: the manager's own role, and a cashier.
  std::set<std::string> manager_set = {kFiscal};
  for (const Json& key : json_of(as(token, "GET", "/api/auth/permission-configuration", Json()))["roleDefaults"][1]["permissions"]) {
    manager_set.insert(key.get<std::string>());
  }
  // Both requests are sent while the list is built, before the first check runs, so a failure in
  // one does not hide the other's answer.
  for (const TestResponse& refused :
       {as(token, "PUT", "/api/auth/permission-configuration/roles/2", role_body(2, manager_set)),
        as(token, "PUT", "/api/users/" + cashier + "/permission-overrides/" + kFiscal, grant(kFiscal))}) {
    EXPECT_EQ(refused.status, 403u) << refused.body;
    EXPECT_EQ(json_of(refused).value("error", std::string()), "owner_required");
    EXPECT_EQ(json_of(refused).value("message", std::string()), "Owner role is required.");
  }
  // A single row for role 4 shows two things: the refused change to role 2 stored no grant of this
  // key, and the manager's repeat left no second row behind.
  Json rows = testing_support::store_rows(
      till_, "SELECT role FROM role_permission_templates WHERE permission_key = ?1 AND is_allowed = 1",
      {kFiscal});
  EXPECT_EQ(rows, Json::array({Json{{"role", 4}}}));
  // The query has no filter on the key, so an override of whatever kind left for the cashier would
  // fail the test.
  EXPECT_EQ(testing_support::store_rows(
                till_, "SELECT user_id FROM user_permission_overrides WHERE user_id = ?1", {cashier}),
            Json::array());
}

}  // namespace
}  // namespace pos
