// The permission, approval, image redirect and factory reset routes of a published retail till,
// reached over HTTP the way the front end reaches them, one signed-in user at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/api_runtime/json_fields.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;

// Each test starts its own till process on a temporary store and publishes a shop over HTTP, so
// nothing carries over between tests. SetUp leaves an owner, a manager (role 2) and a cashier
// (role 3) in the store, and the tests sign in as whichever of them they need. Because one sign-in
// ends the last, a token is good only until the next sign_in call.
class PublishedTill : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zero stands for failure both here and after wait_until_listening, whose answer replaces this
    // first port. Every later request goes to that second value.
    port_ = testing_support::free_port_run(1);
    ASSERT_NE(port_, 0);
    till_ = std::make_unique<testing_support::TillProcess>(
        port_, env_, testing_support::EnvList{{"POS_CLOUD_ORIGIN", "off"}});
    ASSERT_TRUE(till_->started());
    port_ = till_->wait_until_listening();
    ASSERT_NE(port_, 0);
    till_->drain_output();

    testing_support::TestResponse published = send(
        "POST", "/api/onboarding/publish",
        R"({"displayName":"Corner Shop","industry":1,"ownerFullName":"Owner One",)"
        R"("ownerEmail":"owner@corner.pk","ownerPassword":"owner-pass"})");
    ASSERT_EQ(published.status, 200u) << published.body;
    // The store folder is named after the tenant id in the publish reply, so it can't be known
    // before that call succeeds. Tests look here for the database files.
    scope_ = env_.app_data_dir() / "retail" / Json::parse(published.body)["tenantId"].get<std::string>();
    // Both users are created on this one owner token. A sign-in placed between the two calls would
    // end it, and the second creation would be refused.
    std::string owner = sign_in("owner@corner.pk", "owner-pass");
    manager_id_ = create_user(owner, "manager@corner.pk", "manager-pass", 2);
    cashier_id_ = create_user(owner, "cashier@corner.pk", "cashier-pass", 3);
  }

  // Opens a new connection for each request, so the bearer token is all that ties one call to the
  // next. An empty token leaves the Authorization header out altogether, which is how the tests
  // call as nobody.
  testing_support::TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string& token = {}) {
    testing_support::TestConnection connection(port_);
    testing_support::HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                                {"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return connection.send(method, target, headers, body);
  }

  // The till keeps one session: signing in ends the one before.
  std::string sign_in(const std::string& email, const std::string& password) {
    testing_support::TestResponse login = send("POST", "/api/auth/login",
                                    Json{{"identifier", email}, {"password", password}}.dump());
    // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value. After a failed login the test carries on, with an empty token if the reply
    // has none.
    EXPECT_EQ(login.status, 200u) << login.body;
    return Json::parse(login.body).value("accessToken", std::string());
  }
  std::string create_user(const std::string& token, const std::string& email,
                          const std::string& password, int role) {
    testing_support::TestResponse created = send(
        "POST", "/api/users",
        Json{{"email", email}, {"password", password}, {"role", role}}.dump(), token);
    EXPECT_EQ(created.status, 201u) << created.body;
    return Json::parse(created.body).value("id", std::string());
  }
  // A JSON object without an error field gives an empty string, so comparing with an error name
  // also fails when the request unexpectedly succeeded.
  static std::string error_of(const testing_support::TestResponse& response) {
    return Json::parse(response.body).value("error", std::string());
  }

  // Declared before till_ so that it is destroyed after it: members go in reverse order, and the
  // process object is gone before the temporary store it works on.
  testing_support::TempStoreEnv env_;
  uint16_t port_ = 0;
  std::unique_ptr<testing_support::TillProcess> till_;
  fs::path scope_;
  std::string manager_id_;
  std::string cashier_id_;
};

TEST_F(PublishedTill, PermissionsAndApprovalsFollowWhoIsSignedIn) {
  std::string cashier = sign_in("cashier@corner.pk", "cashier-pass");
  testing_support::TestResponse mine = send("GET", "/api/auth/permissions", "", cashier);
  ASSERT_EQ(mine.status, 200u) << mine.body;
  // Compares the whole list, so any further permission given to cashiers by default breaks this
  // test.
  EXPECT_EQ(Json::parse(mine.body)["permissions"], Json::array({"cash.movement.create"}));
  EXPECT_EQ(error_of(send("PUT", "/api/auth/permission-configuration/roles/2",
                          R"({"permissions":[]})", cashier)),
            "manager_required");
  // An empty password leaves approverPassword out of the body instead of sending an empty string,
  // so that case tests a missing field.
  const auto void_approval = [](const std::string& approver, const std::string& password) {
    Json body{{"permission", "void.approve"}, {"action", "void"}, {"approvingUserId", approver}};
    if (!password.empty()) body["approverPassword"] = password;
    return body.dump();
  };
  // The cashier names himself and gives his own correct password, so the refusal is about what his
  // role may approve.
  testing_support::TestResponse by_cashier = send("POST", "/api/auth/manager-approvals",
                                       void_approval(cashier_id_, "cashier-pass"), cashier);
  EXPECT_EQ(by_cashier.status, 403u);
  EXPECT_EQ(error_of(by_cashier), "approval_not_allowed");
  // The manager named is not the manager present: without their password nothing is approved.
  EXPECT_EQ(error_of(send("POST", "/api/auth/manager-approvals", void_approval(manager_id_, ""), cashier)),
            "invalid_body");
  // Right approver, wrong person's password: the error name is the same one the cashier got for
  // approving himself.
  EXPECT_EQ(error_of(send("POST", "/api/auth/manager-approvals",
                          void_approval(manager_id_, "cashier-pass"), cashier)),
            "approval_not_allowed");
  // The request still carries the cashier's token. The manager approves by password alone, without
  // signing in, so the cashier's session goes on.
  testing_support::TestResponse by_manager = send("POST", "/api/auth/manager-approvals",
                                       void_approval(manager_id_, "manager-pass"), cashier);
  EXPECT_EQ(by_manager.status, 201u) << by_manager.body;

  std::string manager = sign_in("manager@corner.pk", "manager-pass");
  // The manager's sign-in on the line before ended the cashier's session, so a token that worked a
  // moment ago now gets 401.
  EXPECT_EQ(send("GET", "/api/auth/permissions", "", cashier).status, 401u);
  // A manager can't grant himself this permission, yet the next request shows that he may take
  // void.approve away from a cashier.
  testing_support::TestResponse self_grant =
      send("PUT", "/api/users/" + manager_id_ + "/permission-overrides/settings.fiscal_tax.manage",
           R"({"isAllowed":true})", manager);
  EXPECT_EQ(self_grant.status, 403u);
  EXPECT_EQ(error_of(self_grant), "owner_required");
  EXPECT_EQ(send("PUT", "/api/users/" + cashier_id_ + "/permission-overrides/void.approve",
                 R"({"isAllowed":false})", manager).status,
            200u);
  testing_support::TestResponse config = send("GET", "/api/auth/permission-configuration", "", manager);
  ASSERT_EQ(config.status, 200u);
  // The denial just stored for the cashier comes first in the list. Had the refused self-grant
  // been saved and listed first, this would read true.
  EXPECT_EQ(Json::parse(config.body)["userOverrides"][0]["isAllowed"], false);
  // The limit is 2^63, one more than a signed 64-bit integer can hold. The route has to answer
  // normally instead of failing on the number.
  testing_support::TestResponse audit = send("GET", "/api/audit?limit=9223372036854775808", "", manager);
  EXPECT_EQ(audit.status, 200u);
  EXPECT_EQ(audit.body, "[]");
}

TEST_F(PublishedTill, ImageRedirectNeedsNoTokenAndOnlyTheOwnerResets) {
  testing_support::TestResponse redirect = send(
      "GET", "/api/images/proxy?url=https%3A%2F%2FIMAGES.UNSPLASH.COM%3A443%2Fa%0D%0A.jpg%3Fw%3D8");
  EXPECT_EQ(redirect.status, 302u);
  EXPECT_EQ(redirect.header("Location").value_or(""), "https://images.unsplash.com/a.jpg?w=8");
  EXPECT_EQ(redirect.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  // %5C decodes to a backslash in front of the @. The 403 shows that the allowed name after the @
  // isn't taken for the host.
  testing_support::TestResponse refused = send("GET", "/api/images/proxy?url=https://evil.test%5C@images.unsplash.com/");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, "URL not allowed");
  EXPECT_EQ(refused.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_FALSE(refused.header("Location").has_value());

  std::string manager = sign_in("manager@corner.pk", "manager-pass");
  testing_support::TestResponse not_owner = send("POST", "/api/system/factory-reset", R"({"confirm":"RESET"})", manager);
  EXPECT_EQ(not_owner.status, 403u);
  EXPECT_EQ(error_of(not_owner), "owner_required");
  // The refused reset must have left the store alone. It also gives the later checks meaning,
  // since a file that never existed would pass them too.
  ASSERT_TRUE(fs::exists(scope_ / "pos-local.sqlite"));

  std::string owner = sign_in("owner@corner.pk", "owner-pass");
  testing_support::TestResponse reset = send("POST", "/api/system/factory-reset", R"({"confirm":"RESET"})", owner);
  ASSERT_EQ(reset.status, 200u) << reset.body;
  EXPECT_EQ(reset.body, R"({"ok":true,"runtime":"desktop-native","tablesCleared":1})");
  // SQLite in write-ahead mode keeps recent writes in -wal and its index in -shm, so the store is
  // gone only when all three are.
  for (const char* name : {"pos-local.sqlite", "pos-local.sqlite-wal", "pos-local.sqlite-shm"}) {
    EXPECT_FALSE(fs::exists(scope_ / name)) << name;
  }
  // The token that ordered the reset doesn't outlive it.
  EXPECT_EQ(send("GET", "/api/auth/me", "", owner).status, 401u);
}

TEST_F(PublishedTill, AResetTillIsSetUpAgainLikeAFreshOne) {
  std::string owner = sign_in("owner@corner.pk", "owner-pass");
  ASSERT_EQ(send("POST", "/api/system/factory-reset", "", owner).status, 200u);

  // What the front end asks before its set-up screens: nobody is signed in, the till is not set up,
  // and asking lays no store down.
  EXPECT_EQ(error_of(send("POST", "/api/auth/logout", "", owner)), "invalid_session");
  testing_support::TestResponse status = send("GET", "/api/onboarding/status");
  ASSERT_EQ(status.status, 200u) << status.body;
  EXPECT_EQ(Json::parse(status.body).value("state", std::string()), "Uninitialized");
  // Checked after the logout and status calls, since either could have created an empty database
  // just by opening it.
  EXPECT_FALSE(fs::exists(scope_ / "pos-local.sqlite"));

  testing_support::TestResponse published = send(
      "POST", "/api/onboarding/publish",
      R"({"displayName":"New Owner Shop","industry":1,"ownerFullName":"Owner Two",)"
      R"("ownerEmail":"second@corner.pk","ownerPassword":"second-pass"})");
  ASSERT_EQ(published.status, 200u) << published.body;
  // scope_ still comes from the first publish, so this also requires the second shop's store to
  // land in the same folder.
  EXPECT_TRUE(fs::exists(scope_ / "pos-local.sqlite"));
  // The removed users are gone with their store; the new owner works the till.
  testing_support::TestResponse old_owner = send(
      "POST", "/api/auth/login", R"({"identifier":"owner@corner.pk","password":"owner-pass"})");
  EXPECT_EQ(error_of(old_owner), "invalid_credentials");
  std::string second = sign_in("second@corner.pk", "second-pass");
  ASSERT_FALSE(second.empty());
  testing_support::TestResponse users = send("GET", "/api/users", "", second);
  ASSERT_EQ(users.status, 200u) << users.body;
  // Exactly one user means the earlier manager and cashier are gone as well, not just the old
  // owner.
  ASSERT_EQ(Json::parse(users.body).size(), 1u) << users.body;
  EXPECT_EQ(Json::parse(users.body)[0].value("email", std::string()), "second@corner.pk");
}

}  // namespace
}  // namespace pos
