// The login session as the front end meets it: the real API on a free loopback port, the token
// sent back in the Authorization header.
#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/login_routes.h"
#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/route_dispatch.h"
#include "desktop/till_routes.h"
#include "tests/api_runtime/auth_settings/auth_fixture.h"
#include "tests/support/http_client.h"

namespace pos {
namespace {

class LoginOverHttp : public testing_support::AuthStoreTest {
 protected:
  // The base fixture is set up first, then its state is pointed at the data folder of industry 1.
  // The server is started with the same industry number, so the users a test seeds are the ones
  // the API looks up.
  void SetUp() override {
    AuthStoreTest::SetUp();
    auto scope = industry_scope_dir(1);
    ASSERT_TRUE(scope.ok()) << scope.error().message;
    state.data_dir = *scope;
    port_ = testing_support::free_port_run(6);
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(start_local_api(port_, 1, registered_route_prefixes(), {},
                                dispatch_through(make_till_dispatcher())).ok());
    // The port is read back after the start, because send() must reach the one the server really
    // bound.
    port_ = bound_api_port();
  }
  // The server is started and stopped through free functions, not an object, so it has to be
  // stopped here before the next test starts another.
  void TearDown() override { stop_local_api(); }

  // Each call opens its own connection, so nothing but the Authorization header can link a request
  // to a session. An empty token or body leaves its header out, which is how the tests send a
  // request without credentials.
  testing_support::TestResponse send(const std::string& method, const std::string& target,
                                     const std::string& token = "", const std::string& body = "") {
    testing_support::TestConnection connection(port_);
    testing_support::HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port_)}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return connection.send(method, target, headers, body);
  }

  uint16_t port_ = 0;
};

TEST_F(LoginOverHttp, BearerTokenOfTheSessionOpensTheApi) {
  seed_user("owner", "owner@shop.example", kRoleOwner, "pw");
  EXPECT_EQ(send("GET", "/api/users").status, 401u);

  testing_support::TestResponse login = send("POST", "/api/auth/login", "",
                                  R"({"identifier":"owner@shop.example","password":"pw"})");
  ASSERT_EQ(login.status, 200u) << login.body;
  EXPECT_EQ(login.body.find("passwordHash"), std::string::npos);
  Json session = Json::parse(login.body);
  std::string token = session["accessToken"];

  testing_support::TestResponse me = send("GET", "/api/auth/me", token);
  ASSERT_EQ(me.status, 200u) << me.body;
  EXPECT_EQ(Json::parse(me.body)["email"], "owner@shop.example");
  // The right prefix is not enough: a token that was not issued is refused.
  EXPECT_EQ(send("GET", "/api/auth/me", "native-access-not-mine").status, 401u);
  EXPECT_EQ(send("GET", "/api/users", token).status, 200u);

  // The refresh is sent without an Authorization header; the refresh token in the body is the only
  // credential. Afterwards the old access token is refused at once and only the renewed one opens
  // the API.
  testing_support::TestResponse refreshed =
      send("POST", "/api/auth/refresh", "", Json{{"refreshToken", session["refreshToken"]}}.dump());
  ASSERT_EQ(refreshed.status, 200u) << refreshed.body;
  std::string renewed = Json::parse(refreshed.body)["accessToken"];
  EXPECT_EQ(send("GET", "/api/auth/me", token).status, 401u);
  EXPECT_EQ(send("GET", "/api/auth/me", renewed).status, 200u);

  // Logout ends the session on the server's side, so the token that was just accepted gets 401 on
  // the next call.
  EXPECT_EQ(send("POST", "/api/auth/logout", renewed).status, 204u);
  EXPECT_EQ(send("GET", "/api/auth/me", renewed).status, 401u);
}

}  // namespace
}  // namespace pos
