/*
 * Calls the login, current-user, refresh and logout handlers directly, without a server, and
 * checks both their answers and the session document they leave in state.data_dir. That document
 * holds the users and one session: a current user id, an access token and a refresh token. Login
 * and refresh replace the tokens, and logout clears all three session fields. Tests seed users
 * first, then log in, and pass the tokens from one answer into the next call. Two tests go
 * further: one checks what a replaced token is told, the other times logins running side by side.
 */
#include "core/api_runtime/auth_settings/login_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/api_runtime/auth_settings/identity/access_control.h"
#include "core/api_runtime/auth_settings/identity/access_tokens.h"
#include "tests/api_runtime/auth_settings/auth_fixture.h"

namespace pos {
namespace {

class LoginRoutes : public testing_support::AuthStoreTest {
 protected:
  ApiResponse do_login(const std::string& body) {
    return login(state, request("POST", "/api/auth/login", body), {});
  }
  // No token is passed along here, so the tests steer the answer through the stored session alone.
  ApiResponse me() { return get_current_user(state, request("GET", "/api/auth/me"), {}); }
  ApiResponse do_refresh(const std::string& token) {
    return refresh_session(state,
                           request("POST", "/api/auth/refresh",
                                   Json{{"refreshToken", token}}.dump()),
                           {});
  }
  // An empty body is not parsed, because Json::parse would throw on it; in that case only the
  // status is compared.
  static void expect_error(const ApiResponse& response, uint16_t status, const char* code) {
    EXPECT_EQ(response.status, status) << response.body;
    if (response.body.empty()) return;
    EXPECT_EQ(Json::parse(response.body).value("error", ""), code) << response.body;
  }
};

TEST_F(LoginRoutes, SeededOwnerLogsInAndIsTheCurrentUser) {
  seed_user("owner-1", "Owner@Shop.Example", kRoleOwner, "open sesame");
  // The identifier differs from the seeded address in case and has spaces around it, and the
  // password has spaces around it too. The login still succeeds, so " open sesame " matches the
  // seeded "open sesame".
  ApiResponse answer = do_login(R"({"identifier":"  owner@shop.EXAMPLE ","password":" open sesame "})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // Neither the hash's field name nor its format marker may appear anywhere in the answer, nested
  // objects included, so the raw text is searched.
  EXPECT_EQ(answer.body.find("passwordHash"), std::string::npos);
  EXPECT_EQ(answer.body.find("local-pbkdf2"), std::string::npos);
  Json body = body_json(answer);
  EXPECT_EQ(body["token"], body["accessToken"]);
  // rfind with position 0 can match only at the start, so a result of 0 means the token begins
  // with this prefix.
  EXPECT_EQ(body["accessToken"].get<std::string>().rfind("native-access-", 0), 0u);
  EXPECT_EQ(body["refreshToken"].get<std::string>().rfind("native-refresh-", 0), 0u);
  EXPECT_EQ(body["user"]["id"], "owner-1");
  EXPECT_EQ(body["user"]["industryCode"], 1);
  EXPECT_EQ(body["user"]["tenant"], (Json{{"id", "t1"}, {"industryCode", 1}}));
  // Members in ascending byte order.
  EXPECT_EQ(answer.body.rfind(R"({"accessToken":)", 0), 0u);

  // The saved document must carry the same tokens the client was given, because later requests are
  // judged against it.
  AuthStateFile document = load_auth_document(state.data_dir).value();
  EXPECT_EQ(document.current_user_id, "owner-1");
  EXPECT_EQ(document.access_token, body["accessToken"]);
  EXPECT_EQ(document.refresh_token, body["refreshToken"]);

  ApiResponse current = me();
  ASSERT_EQ(current.status, 200);
  EXPECT_EQ(body_json(current), body["user"]);
}

TEST_F(LoginRoutes, SignedTokenWhenASecretIsSet) {
  ::setenv("JWT_SECRET", "s3cret", 1);
  seed_user("owner-1", "o@x", kRoleOwner, "pw");
  Json body = body_json(do_login(R"({"identifier":"o@x","password":"pw"})"));
  std::string token = body["accessToken"];
  // The secret was set before the login because the token is made during it. The first check
  // covers the token's form, the second its signature and lifetime.
  EXPECT_TRUE(is_signed_access_token(token));
  EXPECT_TRUE(access_token_signature_and_expiry_valid(token));
}

TEST_F(LoginRoutes, RefusedLoginsAllLookTheSame) {
  seed_user("u1", "first@x", kRoleOwner, "right");
  seed_user("u2", "inactive@x", kRoleCashier, "right", /*active=*/false);
  // This user shares an email address with u1. The password "second-only" is refused below, so a
  // shared address is decided by the first user and the second is not tried.
  seed_user("u3", "first@x", kRoleCashier, "second-only");
  seed_user("u4", "nohash@x", kRoleCashier);
  // The cases cover a wrong password, wrong case, an inactive user, a user seeded without a
  // password, an unknown address, a number as identifier, a blank or missing password, an empty
  // body and an array. All must give the same status and the same bytes, so the answer does not
  // tell a caller which part was wrong.
  const char* bodies[] = {
      R"({"identifier":"first@x","password":"wrong"})",
      R"({"identifier":"first@x","password":"RIGHT"})",
      R"({"identifier":"inactive@x","password":"right"})",
      R"({"identifier":"first@x","password":"second-only"})",
      R"({"identifier":"nohash@x","password":"x"})",
      R"({"identifier":"nobody@x","password":"right"})",
      R"({"identifier":12,"password":"right"})",
      R"({"identifier":"first@x","password":"   "})",
      R"({"identifier":"first@x"})",
      "",
      "[]",
  };
  for (const char* body : bodies) {
    ApiResponse answer = do_login(body);
    EXPECT_EQ(answer.status, 401) << body;
    EXPECT_EQ(answer.body,
              R"({"error":"invalid_credentials","message":"Invalid credentials","runtime":"desktop-native"})")
        << body;
  }
  // None of the refused attempts may have opened a session.
  EXPECT_FALSE(load_auth_document(state.data_dir).value().current_user_id.has_value());
  // Only text that is not JSON at all is told apart, with 400. The empty body and the array above
  // still count as refused logins.
  expect_error(do_login("{not json"), 400, "invalid_json");
}

TEST_F(LoginRoutes, UsernameFindsTheUser) {
  seed_user("u1", "a@x", kRoleCashier, "pw");
  // The identifier is not the seeded email address, so the user must have been found by username.
  ApiResponse answer = do_login(R"({"identifier":"U1-NAME","password":"pw"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(body_json(answer)["user"]["id"], "u1");
}

// Goes through three ways of having no open session: nothing stored, a current user id that
// matches no stored user, and a known user whose access token is missing. Each one alone is enough
// for 401.
TEST_F(LoginRoutes, CurrentUserNeedsAnOpenSession) {
  expect_error(me(), 401, "invalid_session");
  seed_user("u1", "a@x", kRoleCashier, "pw");
  set_session("nobody", "tok");
  expect_error(me(), 401, "invalid_session");
  AuthStateFile document = load_auth_document(state.data_dir).value();
  document.current_user_id = "u1";
  document.access_token.reset();
  ASSERT_TRUE(save_auth_state(state.data_dir, document).ok());
  expect_error(me(), 401, "invalid_session");
}

// Refreshes with no body, with a made-up token and with the access token in place of the refresh
// token are refused. The real one then works exactly once.
TEST_F(LoginRoutes, RefreshNeedsTheStoredRefreshToken) {
  seed_user("u1", "a@x", kRoleManager, "pw");
  Json session = body_json(do_login(R"({"identifier":"a@x","password":"pw"})"));
  std::string refresh = session["refreshToken"];

  expect_error(refresh_session(state, request("POST", "/api/auth/refresh"), {}), 401,
               "invalid_session");
  expect_error(do_refresh("native-refresh-guess"), 401, "invalid_session");
  expect_error(do_refresh(session["accessToken"]), 401, "invalid_session");
  // A refused refresh must leave the running session alone, so the stored access token is still
  // the one from the login.
  EXPECT_EQ(load_auth_document(state.data_dir).value().access_token, session["accessToken"]);

  ApiResponse first = do_refresh(refresh);
  ASSERT_EQ(first.status, 200) << first.body;
  Json renewed = body_json(first);
  // The three members are token, accessToken and refreshToken; unlike a login, a refresh does not
  // send the user again.
  EXPECT_EQ(renewed.size(), 3u);
  EXPECT_EQ(renewed["token"], renewed["accessToken"]);
  EXPECT_NE(renewed["accessToken"], session["accessToken"]);
  EXPECT_NE(renewed["refreshToken"], refresh);
  // The old refresh token is spent.
  expect_error(do_refresh(refresh), 401, "invalid_session");

  // The chain goes on: the token from the first refresh pays for the second, and the document ends
  // with the newest access token and the same user.
  Json again = body_json(do_refresh(renewed["refreshToken"]));
  EXPECT_NE(again["refreshToken"], renewed["refreshToken"]);
  AuthStateFile document = load_auth_document(state.data_dir).value();
  EXPECT_EQ(document.current_user_id, "u1");
  EXPECT_EQ(document.access_token, again["accessToken"]);
}

TEST_F(LoginRoutes, LogoutClearsTheSessionAndKeepsTheUsers) {
  seed_user("u1", "a@x", kRoleManager, "pw");
  Json session = body_json(do_login(R"({"identifier":"a@x","password":"pw"})"));
  ApiResponse out = logout(state, request("POST", "/api/auth/logout"), {});
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.body, "");
  EXPECT_STREQ(out.content_type, "application/json; charset=utf-8");
  AuthStateFile document = load_auth_document(state.data_dir).value();
  // Only the session fields are cleared; the seeded user is still in the document.
  EXPECT_EQ(document.users.size(), 1u);
  EXPECT_FALSE(document.current_user_id.has_value());
  EXPECT_FALSE(document.access_token.has_value());
  EXPECT_FALSE(document.refresh_token.has_value());
  expect_error(me(), 401, "invalid_session");
  expect_error(do_refresh(session["refreshToken"]), 401, "invalid_session");
  // Logging out with no session open gives 204 again, so a client may repeat the call.
  EXPECT_EQ(logout(state, request("POST", "/api/auth/logout"), {}).status, 204);
}

TEST_F(LoginRoutes, NewLoginReplacesTheSession) {
  seed_user("u1", "a@x", kRoleOwner, "pw");
  seed_user("u2", "b@x", kRoleCashier, "pw2");
  Json first = body_json(do_login(R"({"identifier":"a@x","password":"pw"})"));
  Json second = body_json(do_login(R"({"identifier":"b@x","password":"pw2"})"));
  AuthStateFile document = load_auth_document(state.data_dir).value();
  EXPECT_EQ(document.current_user_id, "u2");
  EXPECT_EQ(document.access_token, second["accessToken"]);
  EXPECT_NE(first["accessToken"], second["accessToken"]);

  // The holder of the first session learns why it was refused; a token never issued does not.
  auto access_with = [&](const std::string& token) {
    // Runs the access check for an ordinary API path with the given token, so the replies to a
    // current, a replaced and an invented token can be compared.
    return check_request_access(state, request("GET", "/api/orders"), RequestCredentials{token});
  };
  EXPECT_TRUE(access_with(second["accessToken"]).ok());
  Status replaced = access_with(first["accessToken"]);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().http_status, 401);
  EXPECT_EQ(replaced.error().code, "session_replaced");
  EXPECT_EQ(replaced.error().message, "You were signed out because this till was signed in elsewhere.");
  EXPECT_EQ(access_with("native-access-guess").error().code, "invalid_session");
}

// The password check runs outside the auth lock: a login whose stored hash takes long to check
// does not hold up another user's login.
TEST_F(LoginRoutes, ASlowPasswordCheckDoesNotHoldUpOtherLogins) {
  // Both users are seeded without a password, because their hashes are written into the document
  // by hand below.
  seed_user("slow", "slow@x", kRoleCashier);
  seed_user("quick", "quick@x", kRoleCashier);
  {
    AuthStateFile document = load_auth_document(state.data_dir).value();
    // Two million rounds (well under the cap) against the one round of the published vector.
    find_user_by_id(document, "slow")->password_hash =
        "p2:2000000:73616c74:120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b";
    find_user_by_id(document, "quick")->password_hash =
        "p2:1:73616c74:120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b";
    ASSERT_TRUE(save_auth_state(state.data_dir, document).ok());
  }
  using Clock = std::chrono::steady_clock;
  // The flag is atomic because the main thread polls it while the slow login runs. slow_took is a
  // plain value: the thread writes it, and the main thread reads it only after join().
  std::atomic<bool> slow_done{false};
  Clock::duration slow_took{};
  std::thread slow([&] {
    auto started = Clock::now();
    ApiResponse answer = do_login(R"({"identifier":"slow@x","password":"password"})");
    slow_took = Clock::now() - started;
    slow_done.store(true);
    EXPECT_EQ(answer.status, 401);  // the one round of the vector does not fit two million
  });
  // Quick logins keep coming while the slow check runs; none of them waits for it, so none takes
  // anywhere near as long as the slow one.
  Clock::duration longest_quick{};
  int quick_logins = 0;
  while (!slow_done.load()) {
    auto started = Clock::now();
    ApiResponse answer = do_login(R"({"identifier":"quick@x","password":"password"})");
    longest_quick = std::max(longest_quick, Clock::now() - started);
    ++quick_logins;
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  slow.join();
  // If fewer than two quick logins fitted into the slow check, the two did not really overlap and
  // the time comparison would prove nothing.
  EXPECT_GE(quick_logins, 2);
  // A login that waited for the slow check would take nearly as long as it, and doubled it would
  // exceed it. If the slow check took 800 ms, the longest quick login would have to stay under 400
  // ms. Comparing the two durations keeps the test independent of the machine's speed.
  EXPECT_LT(longest_quick * 2, slow_took) << "a quick login waited for the slow check";
}

}  // namespace
}  // namespace pos
