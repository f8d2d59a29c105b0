/*
 * Sends requests through the till's dispatcher inside the test process and checks which of them
 * get in. A test seeds users, binds the till where that matters, logs in through the login route
 * and passes the returned token back as the credential of later requests. What links one request
 * to the next is the state and the documents in its data directory. The expiry tests also replace
 * the process-wide clock, which has to be set before the login and put back at the end.
 */
#include "core/api_runtime/auth_settings/identity/access_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include "core/api_runtime/path_params.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/route_table.h"
#include "core/local_db/onboarding_state.h"
#include "desktop/till_routes.h"
#include "tests/api_runtime/auth_settings/auth_fixture.h"
#include "tests/support/settable_clock.h"

namespace pos {
namespace {

class AccessControl : public testing_support::AuthStoreTest {
 protected:
  void SetUp() override {
    // The base has to run first, because it sets the data directory that all the helpers use.
    AuthStoreTest::SetUp();
    state.route_prefixes = registered_route_prefixes();
  }

  ApiResponse send(const std::string& method, const std::string& path,
                   std::optional<std::string> token = std::nullopt, const std::string& body = "") {
    // Each request gets a new dispatcher, so a login cannot last just because a dispatcher object
    // remembers it.
    return make_till_dispatcher()->route_request(request(method, path, body), state,
                                                 RequestCredentials{std::move(token)});
  }

  // The till belongs to a tenant from now on.
  void bind_till() {
    OnboardingStateFile document;
    document.state = kOnboardingBound;
    // The same tenant id that seed_user gives its users.
    document.tenant_id = "t1";
    ASSERT_TRUE(save_onboarding_state(state.data_dir, document).ok());
  }

  // Goes through the real route, so the session is stored as it would be in use. A failed login is
  // reported and returns an empty token, which later requests then present and are refused for.
  std::string log_in(const std::string& identifier, const std::string& password) {
    ApiResponse answer = send("POST", "/api/auth/login", std::nullopt,
                              Json{{"identifier", identifier}, {"password", password}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.status == 200 ? body_json(answer)["accessToken"].get<std::string>() : "";
  }

  // The body is compared as exact text, so a missing, wrong or expired token must all give the
  // same answer, down to the order of the keys.
  static void expect_login_required(const ApiResponse& response, const std::string& what) {
    EXPECT_EQ(response.status, 401) << what << " " << response.body;
    EXPECT_EQ(response.body,
              R"({"error":"invalid_session","message":"Login is required.","runtime":"desktop-native"})")
        << what;
  }

  // Every route's path with each parameter filled in.
  static std::string concrete_path(const RouteRow& spec) {
    std::string path;
    for (std::string_view segment : split_path_segments(spec.path)) {
      path += "/";
      // A segment such as {id} becomes p1, so /api/users/{id} turns into /api/users/p1. No such
      // record has to exist, because the access check comes before the handler.
      path += segment.starts_with("{") ? std::string("p1") : std::string(segment);
    }
    return path;
  }
};

TEST_F(AccessControl, PublicListIsSmallAndFixed) {
  seed_user("owner", "o@x", kRoleOwner, "pw");
  // Binding comes before the sweep, since the onboarding routes are public until then and would
  // end up in the set.
  bind_till();
  std::set<std::string> public_routes;
  // Walks the whole route table, so a new route that turns out to be public fails the comparison
  // until it is added to the expected set.
  for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
    if (is_public_request(state, request(spec->method, concrete_path(*spec)))) {
      public_routes.insert(std::string(spec->method) + " " + spec->path);
    }
  }
  EXPECT_EQ(public_routes,
            (std::set<std::string>{"GET /health", "GET /api/health", "GET /api/health/meta",
                                   "GET /api/health/detail", "GET /api/auth/health",
                                   "POST /api/auth/login", "POST /api/auth/refresh",
                                   "GET /api/onboarding/status", "GET /api/images/proxy"}));
  // OPTIONS is public even on a path that otherwise needs a login. For other methods both the
  // method and the exact path count: a trailing slash is enough to lose the public status.
  EXPECT_TRUE(is_public_request(state, request("OPTIONS", "/api/orders")));
  EXPECT_FALSE(is_public_request(state, request("POST", "/api/health")));
  EXPECT_FALSE(is_public_request(state, request("GET", "/api/auth/login")));
  EXPECT_FALSE(is_public_request(state, request("GET", "/api/health/")));
}

TEST_F(AccessControl, OnboardingIsOpenOnlyUntilTheTillIsBound) {
  for (const char* path : {"/api/onboarding/draft", "/api/onboarding", "/api/onboarding/x/y"}) {
    EXPECT_TRUE(is_public_request(state, request("POST", path))) << path;
  }
  // The open area ends at a path segment, so a longer word with the same beginning is not part of
  // it.
  EXPECT_FALSE(is_public_request(state, request("GET", "/api/onboardingx")));
  // Users and their roles do not decide it: a bound till without an owner stays closed too.
  seed_user("owner", "o@x", kRoleOwner, "pw");
  EXPECT_TRUE(is_public_request(state, request("GET", "/api/onboarding/draft")));
  bind_till();
  seed_user("manager", "m@x", kRoleManager, "pw");
  EXPECT_FALSE(is_public_request(state, request("GET", "/api/onboarding/draft")));
  // The status route is on the fixed public list, so binding does not close it.
  EXPECT_TRUE(is_public_request(state, request("GET", "/api/onboarding/status")));
}

TEST_F(AccessControl, EveryRouteOutsideThePublicListNeedsTheSessionToken) {
  seed_user("owner", "o@x", kRoleOwner, "pw");
  bind_till();
  std::string token = log_in("o@x", "pw");
  int swept = 0;
  // The route table is the same in both passes. Only the industry in the state changes, and it
  // must not open any route.
  for (uint8_t industry : {uint8_t{1}, uint8_t{4}}) {
    state.industry_code = industry;
    for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
      ApiRequest probe = request(spec->method, concrete_path(*spec));
      if (is_public_request(state, probe)) continue;
      std::string what = std::string(spec->method) + " " + probe.path;
      // Four credentials are tried on each route: none, an empty one, the valid token with one
      // character added, and an invented one with the usual prefix. The third shows that the whole
      // token is compared and not just its beginning.
      expect_login_required(send(spec->method, probe.path), what);
      expect_login_required(send(spec->method, probe.path, std::string("")), what);
      expect_login_required(send(spec->method, probe.path, token + "x"), what);
      expect_login_required(send(spec->method, probe.path, "native-access-guess"), what);
      ++swept;
    }
  }
  // Keeps the sweep from passing because it skipped nearly everything. The count covers both
  // industries, so it asks for more than 200 protected routes per pass on average.
  EXPECT_GT(swept, 400);
  // Paths outside every route family keep their fixed refusal, token or not.
  EXPECT_EQ(send("GET", "/not/registered").status, 403);
  EXPECT_EQ(send("OPTIONS", "/api/orders").status, 204);
  EXPECT_EQ(send("GET", "/health").status, 200);
}

TEST_F(AccessControl, SessionTokenOpensTheApiUntilLogout) {
  seed_user("owner", "owner@shop.example", kRoleOwner, "pw");
  // Numeric identifiers, wrong passwords and inactive users are refused alike.
  seed_user("gone", "gone@x", kRoleCashier, "pw", /*active=*/false);
  for (const std::string& body :
       {std::string(R"({"identifier":42,"password":"pw"})"),
        std::string(R"({"identifier":"owner@shop.example","password":"nope"})"),
        std::string(R"({"identifier":"gone@x","password":"pw"})")}) {
    ApiResponse refused = send("POST", "/api/auth/login", std::nullopt, body);
    EXPECT_EQ(refused.status, 401) << body;
    EXPECT_EQ(body_json(refused)["error"], "invalid_credentials") << body;
  }

  std::string token = log_in("owner@shop.example", "pw");
  ApiResponse me = send("GET", "/api/auth/me", token);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(body_json(me)["id"], "owner");
  // The seeded user does have a stored hash, so this shows that it is left out of the answer.
  EXPECT_EQ(me.body.find("passwordHash"), std::string::npos);
  expect_login_required(send("GET", "/api/auth/me"), "no token");
  expect_login_required(send("GET", "/api/auth/me", "native-access-other"), "another token");

  // The token text itself does not change at logout, so the refusals below come from the session
  // being gone on the till.
  EXPECT_EQ(send("POST", "/api/auth/logout", token).status, 204);
  expect_login_required(send("GET", "/api/auth/me", token), "after logout");
  expect_login_required(send("GET", "/api/users", token), "after logout");
}

TEST_F(AccessControl, CashierCannotManageUsersAndTheOwnerCan) {
  seed_user("owner", "o@x", kRoleOwner, "pw");
  seed_user("cashier", "c@x", kRoleCashier, "pw");
  std::string cashier = log_in("c@x", "pw");
  // Reading the user list is refused as well as the changes. The 403 shows that the session was
  // accepted and the role was not.
  for (const auto& [method, path, body] :
       {std::tuple<const char*, const char*, const char*>{"POST", "/api/users", R"({"email":"n@x"})"},
        {"PUT", "/api/users/cashier", R"({"role":2})"},
        {"GET", "/api/users", ""},
        {"POST", "/api/users/owner/password/reset", R"({"newPassword":"x"})"}}) {
    ApiResponse refused = send(method, path, cashier, body);
    EXPECT_EQ(refused.status, 403) << method << " " << path;
    EXPECT_EQ(body_json(refused)["error"], "manager_required");
  }
  // Loaded from disk again, to show that the refused requests neither added a user nor raised the
  // cashier's role.
  AuthStateFile unchanged = load_auth_document(state.data_dir).value();
  EXPECT_EQ(unchanged.users.size(), 2u);
  EXPECT_EQ(find_user_by_id(unchanged, "cashier")->role, kRoleCashier);

  // The stored document names one current user, so the cashier's requests have to come before this
  // login.
  std::string owner = log_in("o@x", "pw");
  ApiResponse created = send("POST", "/api/users", owner, R"({"email":"n@x","password":"pw3"})");
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body.find("passwordHash"), std::string::npos);
  ApiResponse raised = send("PUT", "/api/users/cashier", owner, R"({"role":2})");
  EXPECT_EQ(raised.status, 200) << raised.body;
  EXPECT_EQ(body_json(raised)["role"], 2);
  ApiResponse listed = send("GET", "/api/users", owner);
  EXPECT_EQ(listed.status, 200);
  // The two seeded users and the one just created.
  EXPECT_EQ(body_json(listed).size(), 3u);
  EXPECT_EQ(listed.body.find("passwordHash"), std::string::npos);
  EXPECT_EQ(send("POST", "/api/users/me/password", owner).status, 501);
}

TEST_F(AccessControl, ExpiredOrResignedSignedTokenIsRefused) {
  constexpr int64_t kNowMs = 1'800'000'000'000;
  // Set before the login, because the token's lifetime is counted from the time this clock gives.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kNowMs); });
  ::setenv("JWT_SECRET", "s3cret", 1);
  ::setenv("JWT_EXPIRATION_MINUTES", "5", 1);
  seed_user("owner", "o@x", kRoleOwner, "pw");
  std::string token = log_in("o@x", "pw");
  EXPECT_EQ(send("GET", "/api/auth/me", token).status, 200);

  ::setenv("JWT_SECRET", "rotated", 1);
  // The clock has not moved, so only the changed secret can cause this refusal. The old secret is
  // then restored so that the next check depends on age alone.
  expect_login_required(send("GET", "/api/auth/me", token), "secret changed");
  ::setenv("JWT_SECRET", "s3cret", 1);

  // 300,000 ms are exactly the 5 minutes set above, so a token is refused as soon as it reaches
  // its lifetime.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kNowMs + 300'000); });
  expect_login_required(send("GET", "/api/auth/me", token), "expired");
  // SetUp clears the JWT variables but not the clock, so a clock left in place would carry over
  // into later tests.
  platform::set_wall_clock_for_tests({});
}

// Without a signing secret the access token is opaque; it still expires after the token
// lifetime, counted from the issue time the session stores, and the refresh token renews it.
TEST_F(AccessControl, OpaqueTokenExpiresAfterItsLifetimeAndRefreshRenewsIt) {
  constexpr int64_t kLoginMs = 1'800'000'000'000;
  constexpr int64_t kMinuteMs = 60'000;
  auto at = [](int64_t unix_ms) {
    // The time is captured by value because the clock is still called after this helper has
    // returned.
    platform::set_wall_clock_for_tests([unix_ms] { return platform::ticks_from_unix_ms(unix_ms); });
  };
  at(kLoginMs);
  seed_user("owner", "o@x", kRoleOwner, "pw");
  ApiResponse login = send("POST", "/api/auth/login", std::nullopt, R"({"identifier":"o@x","password":"pw"})");
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = body_json(login)["accessToken"];
  std::string refresh = body_json(login)["refreshToken"];
  EXPECT_EQ(token.rfind("native-access-", 0), 0u);

  // No lifetime is set in the environment, so the default of 480 minutes applies: 479 minutes
  // still pass and exactly 480 do not.
  at(kLoginMs + 479 * kMinuteMs);
  EXPECT_EQ(send("GET", "/api/auth/me", token).status, 200);
  at(kLoginMs + 480 * kMinuteMs);
  expect_login_required(send("GET", "/api/auth/me", token), "480 minutes old");
  expect_login_required(send("GET", "/api/users", token), "480 minutes old");

  // Sent without an access token, at a moment when the old one has already expired. The refresh
  // token must therefore still work after that.
  ApiResponse renewed = send("POST", "/api/auth/refresh", std::nullopt, Json{{"refreshToken", refresh}}.dump());
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  std::string fresh = body_json(renewed)["accessToken"];
  EXPECT_EQ(send("GET", "/api/auth/me", fresh).status, 200);

  // The lifetime is the signed tokens' setting.
  ::setenv("JWT_EXPIRATION_MINUTES", "60", 1);
  // The renewed token was issued at minute 480, so at minute 540 it is exactly 60 minutes old. The
  // default would still accept it, so the lifetime is read when the token is checked and not fixed
  // when it is issued.
  at(kLoginMs + 540 * kMinuteMs);
  expect_login_required(send("GET", "/api/auth/me", fresh), "over the 60-minute lifetime");
  ::unsetenv("JWT_EXPIRATION_MINUTES");

  // A session stored without an issue time (before the till kept one) has expired.
  set_session("owner", "native-access-from-an-older-till");
  // The token matches the stored one and the user exists, so only the missing issue time can cause
  // the refusal.
  expect_login_required(send("GET", "/api/auth/me", "native-access-from-an-older-till"), "no issue time");
  platform::set_wall_clock_for_tests({});
}

}  // namespace
}  // namespace pos
