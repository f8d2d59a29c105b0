/*
 * Runs the user handlers directly against a temporary store: listing, creating, editing and
 * password reset, with the role rules that apply to them. Tests write users and a session into the
 * store, call a handler, then load the auth document again to see what was really saved. Who is
 * calling is decided by the session in the store, not by a token on the request. A second fixture
 * repeats creation on the real schema, where the database itself can refuse a row.
 */
#include "core/api_runtime/auth_settings/user_routes.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/login_routes.h"
#include "core/local_db/sql_helpers.h"
#include "tests/api_runtime/auth_settings/auth_fixture.h"
#include "tests/support/schema_store.h"

namespace pos {
namespace {

class UserRoutes : public testing_support::AuthStoreTest {
 protected:
  // An owner and a manager; `as` logs the given one in.
  void SetUp() override {
    // The base fixture has to prepare the store before users can be seeded into it.
    AuthStoreTest::SetUp();
    seed_user("owner", "owner@x", kRoleOwner, "pw");
    seed_user("manager", "manager@x", kRoleManager, "pw");
  }
  // Replaces the stored session, so a test can change callers halfway through. The token is made
  // from the id, for example tok-owner.
  void as(const std::string& user_id) { set_session(user_id, "tok-" + user_id); }

  ApiResponse create(const std::string& body) {
    return create_user(state, request("POST", "/api/users", body), {});
  }
  ApiResponse update(const std::string& id, const std::string& body) {
    return update_user(state, request("PUT", "/api/users/" + id, body), id_args(id));
  }
  ApiResponse reset(const std::string& id, const std::string& body) {
    return reset_user_password(state, request("POST", "/api/users/" + id + "/password/reset", body),
                               id_args(id));
  }
  // Reads the document from disk each time, so it shows what a handler saved rather than what it
  // answered. It returns a copy because the document ends with the call. An unknown id fails the
  // test and gives a default user instead of a null dereference.
  LocalUser stored(const std::string& id) {
    AuthStateFile document = load_auth_document(state.data_dir).value();
    LocalUser* user = find_user_by_id(document, id);
    EXPECT_NE(user, nullptr) << id;
    return user ? *user : LocalUser{};
  }
};

TEST_F(UserRoutes, ListAndShowNeverCarryTheHash) {
  ApiResponse list = list_users(state, request("GET", "/api/users"), {});
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body.find("passwordHash"), std::string::npos);
  Json users = body_json(list);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["id"], "owner");
  // Fixes the order of the first fields in the raw text, which comparing parsed JSON would not
  // notice.
  EXPECT_EQ(list.body.rfind(R"([{"id":"owner","tenantId":"t1","email":"owner@x",)", 0), 0u);

  ApiResponse one = get_user(state, request("GET", "/api/users/manager"), id_args("manager"));
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(body_json(one)["email"], "manager@x");
  EXPECT_EQ(one.body.find("passwordHash"), std::string::npos);

  ApiResponse missing = get_user(state, request("GET", "/api/users/x"), id_args("x"));
  EXPECT_EQ(missing.status, 404);
  // An unknown id gets a 404 with no body at all, though the content type still says JSON, so a
  // caller must not parse it.
  EXPECT_EQ(missing.body, "");
  EXPECT_STREQ(missing.content_type, "application/json; charset=utf-8");
}

TEST_F(UserRoutes, EmptyBodyCreatesAPlaceholderCashier) {
  as("manager");
  ApiResponse answer = create("");
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(answer.body.find("passwordHash"), std::string::npos);
  Json user = body_json(answer);
  std::string email = user["email"];
  // Two users are seeded, so the placeholder address of the next one is numbered 3.
  EXPECT_EQ(email.rfind("user-3@", 0), 0u);
  EXPECT_EQ(user["username"], email);
  EXPECT_EQ(user["displayName"], email);
  EXPECT_EQ(user["role"], 3);
  EXPECT_EQ(user["isActive"], true);
  // No password was given, so a change is required. The next test gives one, and there the flag is
  // false.
  EXPECT_EQ(user["requirePasswordChange"], true);
  EXPECT_EQ(user["tenantId"], "local-tenant");
  // Stored with a hash nobody knows.
  LocalUser kept = stored(user["id"]);
  EXPECT_EQ(kept.password_hash.rfind("local-pbkdf2-v1:100000:", 0), 0u);
}

TEST_F(UserRoutes, CreatedUserCanLogInAtOnce) {
  as("manager");
  // The spaces around the password are trimmed before hashing, which is why the login below works
  // with plain pw2. Names are trimmed too, and 2.0 counts as the whole number 2.
  Json user = body_json(create(
      R"({"email":"new@x","password":" pw2 ","firstName":"  Nia ","lastName":"Doe","role":2.0})"));
  EXPECT_EQ(user["requirePasswordChange"], false);
  EXPECT_EQ(user["displayName"], "Nia Doe");
  EXPECT_EQ(user["role"], 2);
  ApiResponse session =
      login(state, request("POST", "/api/auth/login", R"({"identifier":"new@x","password":"pw2"})"), {});
  EXPECT_EQ(session.status, 200) << session.body;
}

TEST_F(UserRoutes, RoleMustBeAKnownRole) {
  as("owner");
  // A role that isn't a whole number, such as 2.5 or the string "2", is ignored and the user
  // becomes a cashier, role 3. A whole number outside 1 to 4 is refused instead. 1e30 is whole but
  // far too large for int64_t, so it must be turned down before any conversion.
  struct Case {
    const char* body;
    uint16_t status;
    int64_t role;
  } cases[] = {
      {R"({"role":2.5})", 201, 3},  {R"({"role":"2"})", 201, 3}, {R"({"role":4})", 201, 4},
      {R"({"role":1})", 201, 1},    {R"({"role":0})", 400, 0},   {R"({"role":5})", 400, 0},
      {R"({"role":-1})", 400, 0},   {R"({"role":1e30})", 400, 0},
  };
  for (const auto& c : cases) {
    ApiResponse answer = create(c.body);
    ASSERT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    if (c.status == 201) {
      EXPECT_EQ(body_json(answer)["role"], c.role) << c.body;
    } else {
      EXPECT_EQ(body_json(answer)["error"], "invalid_role");
    }
  }
  // The same range applies to edits, and a refused edit leaves the stored role as it was.
  EXPECT_EQ(update("manager", R"({"role":9})").status, 400);
  EXPECT_EQ(stored("manager").role, kRoleManager);
}

TEST_F(UserRoutes, OnlyTheOwnerMakesOrChangesAnOwner) {
  as("manager");
  ApiResponse refused = create(R"({"email":"boss@x","role":1})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(body_json(refused)["error"], "owner_required");
  // Still the two seeded users: the refusal came before anything was written.
  EXPECT_EQ(load_auth_document(state.data_dir).value().users.size(), 2u);
  // A manager can't raise himself to owner. The three calls after it show that he can't demote,
  // deactivate or reset the password of an existing owner either.
  EXPECT_EQ(update("manager", R"({"role":1})").status, 403);
  EXPECT_EQ(update("owner", R"({"role":3})").status, 403);
  EXPECT_EQ(update("owner", R"({"isActive":false})").status, 403);
  EXPECT_EQ(reset("owner", R"({"newPassword":"mine now"})").status, 403);
  EXPECT_EQ(stored("owner").role, kRoleOwner);
  EXPECT_TRUE(stored("owner").is_active);

  as("owner");
  // The same body that got 403 from the manager, so the only difference is who is signed in.
  EXPECT_EQ(create(R"({"email":"boss@x","role":1})").status, 201);
  EXPECT_EQ(update("manager", R"({"role":1})").status, 200);
  EXPECT_EQ(stored("manager").role, kRoleOwner);
}

TEST_F(UserRoutes, EditingFollowsTheFieldRules) {
  as("owner");
  AuthStateFile document = load_auth_document(state.data_dir).value();
  LocalUser* manager = find_user_by_id(document, "manager");
  // Puts values in the store that the edits below must either replace or keep. They are saved
  // straight to the document, since the update handler doesn't accept requirePasswordChange.
  manager->display_name = "Set by hand";
  manager->require_password_change = false;
  ASSERT_TRUE(save_auth_state(state.data_dir, document).ok());

  ApiResponse answer = update("manager", R"({"role":3})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body.find("passwordHash"), std::string::npos);
  Json user = body_json(answer);
  EXPECT_EQ(user["role"], 3);
  // The edit named only a role, yet the display name set by hand is gone: an update without a full
  // name doesn't keep the stored one.
  EXPECT_EQ(user["displayName"], "First manager");

  // Each field here is ignored without an error: a blank e-mail, a string where a boolean belongs,
  // and two fields that an edit may not set. Finding the user under the old id below shows that
  // the id didn't change.
  update("manager", R"({"email":"   ","isActive":"false","requirePasswordChange":true,"id":"z"})");
  LocalUser kept = stored("manager");
  EXPECT_EQ(kept.email, "manager@x");
  EXPECT_TRUE(kept.is_active);
  EXPECT_FALSE(kept.require_password_change);
  EXPECT_EQ(kept.password_hash, hash_of("pw"));

  // A given full name becomes the display name, and the username is stored without its outer
  // spaces.
  update("manager", R"({"fullName":"Full Name","username":" mgr "})");
  EXPECT_EQ(stored("manager").display_name, "Full Name");
  EXPECT_EQ(stored("manager").username, "mgr");

  EXPECT_EQ(update("nobody", "{}").status, 404);
  EXPECT_EQ(update("nobody", "{}").body, "");
  // Broken JSON gets 400, unlike well-formed fields of the wrong type, which are skipped.
  EXPECT_EQ(update("manager", "{oops").status, 400);
}

TEST_F(UserRoutes, DeactivatingTheLoggedInUserEndsTheSession) {
  seed_user("cashier", "c@x", kRoleCashier, "pw");
  as("cashier");
  // The dispatcher's guard keeps cashiers out; the handler itself only sees the change.
  ASSERT_EQ(update("cashier", R"({"isActive":false})").status, 200);
  AuthStateFile document = load_auth_document(state.data_dir).value();
  // The session is part of the same auth document as the users, so both the user id and the token
  // have to be cleared there.
  EXPECT_FALSE(document.current_user_id.has_value());
  EXPECT_FALSE(document.access_token.has_value());
}

TEST_F(UserRoutes, PasswordResetStoresTheNewPassword) {
  seed_user("cashier", "c@x", kRoleCashier, "old");
  // The cashier is logged in; a manager's reset must end that session.
  as("cashier");

  // No body, a blank password and a number are all refused, and the check below confirms that the
  // old hash is still in place.
  EXPECT_EQ(reset("cashier", "").status, 400);
  EXPECT_EQ(reset("cashier", R"({"newPassword":"   "})").status, 400);
  EXPECT_EQ(reset("cashier", R"({"newPassword":5})").status, 400);
  EXPECT_EQ(stored("cashier").password_hash, hash_of("old"));
  ApiResponse missing = reset("nobody", R"({"newPassword":"x"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");

  // Trimmed like a password given at creation, so "fresh" verifies without the spaces.
  ApiResponse done = reset("cashier", R"({"newPassword":" fresh "})");
  EXPECT_EQ(done.status, 204);
  EXPECT_EQ(done.body, "");
  LocalUser kept = stored("cashier");
  // After a reset the user must choose a new password, even though the one just set already works.
  EXPECT_TRUE(kept.require_password_change);
  EXPECT_TRUE(verify_local_password(kept, "fresh"));
  EXPECT_FALSE(verify_local_password(kept, "old"));
  AuthStateFile document = load_auth_document(state.data_dir).value();
  EXPECT_FALSE(document.current_user_id.has_value());
  EXPECT_FALSE(document.access_token.has_value());
  // The refresh token has to go as well, so that nothing of the old session stays in the document.
  EXPECT_FALSE(document.refresh_token.has_value());
}

// The users table of a real schema, whose keys and unique e-mails refuse some writes.
class UserWritesOnTheSchema : public testing_support::AuthStoreTest {
 protected:
  void SetUp() override {
    AuthStoreTest::SetUp();
    // Order matters here: the schema first, then tenant t1, then the owner. Seeded users belong to
    // t1, and the foreign key would refuse a user whose tenant isn't there yet.
    testing_support::make_schema_store(state.data_dir);
    ASSERT_TRUE(execute_sql(state.data_dir,
                            "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
                            "VALUES ('t1', 'T', 'retail', 0, 0)",
                            {})
                    .ok());
    seed_user("owner", "owner@x", kRoleOwner, "pw");
    set_session("owner", "tok-owner");
  }
};

TEST_F(UserWritesOnTheSchema, AWriteTheStoreRefusesIsTheCallersFault) {
  struct Case {
    const char* body;
    uint16_t status;
  };
  // The first body names a tenant that doesn't exist and breaks the foreign key, giving 400. The
  // second reuses the owner's e-mail and breaks the unique index, giving 409.
  const Case cases[] = {
      {R"({"tenantId":"no-such-tenant","email":"new@x"})", 400},
      {R"({"tenantId":"t1","email":"owner@x"})", 409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ApiResponse answer = create_user(state, request("POST", "/api/users", c.body), {});
    EXPECT_EQ(answer.status, c.status) << answer.body;
    Json body = body_json(answer);
    // Both refusals share this error name, so only the status and SQLite's own message tell them
    // apart.
    EXPECT_EQ(body["error"], "native_api_auth_sqlite_write_failed");
    EXPECT_NE(body["message"].get<std::string>().find("constraint failed"), std::string::npos);
    EXPECT_EQ(load_auth_document(state.data_dir).value().users.size(), 1u);
  }
  // Joins the good half of each refused body, t1 and new@x, and is accepted. Each refusal above
  // therefore came from its one bad value.
  EXPECT_EQ(create_user(state, request("POST", "/api/users", R"({"tenantId":"t1","email":"new@x"})"), {}).status,
            201);
}

TEST(JoinDisplayName, LeavesOutBlankParts) {
  EXPECT_EQ(join_display_name(" A ", " B "), "A B");
  EXPECT_EQ(join_display_name("", "B"), "B");
  EXPECT_EQ(join_display_name("A", "  "), "A");
  // With both parts blank there is no name at all, not an empty string, so callers can tell that
  // they need a fallback.
  EXPECT_FALSE(join_display_name(" ", "").has_value());
}

}  // namespace
}  // namespace pos
