// The built till executable, started as a person would start it, on a free port and a private
// folder tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::TillProcess;

class PosBinaryTest : public ::testing::Test {
 protected:
  testing_support::TempStoreEnv env_;
};

TEST_F(PosBinaryTest, VersionPrintsAndExits) {
  TillProcess pos({"--version"}, env_);
  ASSERT_TRUE(pos.started());
  EXPECT_EQ(pos.read_line(), std::string("Quorvel POS ") + POS_APP_VERSION);
  EXPECT_EQ(pos.stop(0), 0);
}

TEST_F(PosBinaryTest, ServesHealthOnTheNextFreePortUntilSigterm) {
  uint16_t base = testing_support::free_port_run(6);
  ASSERT_NE(base, 0);
  testing_support::PortHolder first(base);
  testing_support::PortHolder second(static_cast<uint16_t>(base + 1));
  uint16_t expected = static_cast<uint16_t>(base + 2);

  TillProcess pos({"--port", std::to_string(base)}, env_);
  ASSERT_TRUE(pos.started());
  EXPECT_EQ(pos.read_line(),
            "[native-api] starting embedded Native-only API at http://127.0.0.1:" + std::to_string(expected));

  testing_support::TestConnection connection(expected);
  testing_support::TestResponse health =
      connection.send("GET", "/health", {{"Host", "127.0.0.1:" + std::to_string(expected)}, {"Origin", "https://webshell.localhost"}});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok":true,"service":"quorvel-pos-api","runtime":"desktop-native"})");
  EXPECT_EQ(health.header("Access-Control-Allow-Origin"), "https://webshell.localhost");
  // Anything beyond the public routes needs a login.
  EXPECT_EQ(connection.send("GET", "/api/products").status, 401);

  EXPECT_EQ(connection.send("GET", "/health", {{"Host", "evil.test"}}).status, 403);
  // A till that is not onboarded works (and logs its API lines) in the onboarding scope's parent.
  bool refusal_logged = false;
  for (const std::string& line : testing_support::read_log_lines(env_.app_data_dir())) {
    refusal_logged |= line.find("[api] rejected GET /health origin=None host=Some(\"evil.test\")") != std::string::npos;
  }
  EXPECT_TRUE(refusal_logged);

  EXPECT_EQ(pos.stop(SIGTERM), 0);
  EXPECT_EQ(pos.read_line(), "[native-api] stopped on SIGTERM");
  EXPECT_TRUE(testing_support::port_is_free(expected));
}

TEST_F(PosBinaryTest, SigintEndsItCleanlyToo) {
  uint16_t port = testing_support::free_port_run(1);
  TillProcess pos({"--port", std::to_string(port)}, env_);
  ASSERT_TRUE(pos.started());
  ASSERT_NE(pos.read_line(), "");
  EXPECT_EQ(pos.stop(SIGINT), 0);
}

TEST_F(PosBinaryTest, BadPortIsRefused) {
  TillProcess pos({"--port", "70000"}, env_);
  ASSERT_TRUE(pos.started());
  EXPECT_EQ(pos.read_line(), "");
  EXPECT_EQ(pos.stop(0), 2);
}

}  // namespace
}  // namespace pos
