/*
 * Checks the answers the till gives about itself, namely its meta data, its health and the
 * acknowledgement of a reorder purchase order. The functions are first called directly with a
 * hand-made ApiState, then the routes are asked through the dispatcher to show that they serve the
 * same bodies. Environment variables and the wall clock are shared by the whole process, so the
 * fixture clears them around each test, and a test sets its own before asking for an answer.
 */
#include "core/api_runtime/core_answers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_dispatch.h"
#include "desktop/till_routes.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::TempStoreEnv;

// Names of the members of a top-level JSON object as they appear in the text.
std::vector<std::string> key_order(const std::string& body) {
  std::vector<std::string> keys;
  // OrderedJson keeps the members as written; plain Json sorts them by name and would hide a wrong
  // order.
  auto parsed = OrderedJson::parse(body);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  return keys;
}

class CoreAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values left in the shell that runs the tests could change cloudConfigured and missingEnv.
    for (const char* key : {"POS_CLOUD_ORIGIN", "CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN",
                            "GOVERNANCE_D1_DATABASE_ID"}) {
      ::unsetenv(key);
    }
  }
  void TearDown() override {
    // An empty function removes the clock a test has set, so that its fixed time does not reach
    // the next one.
    platform::set_wall_clock_for_tests({});
    ::unsetenv("POS_CLOUD_ORIGIN");
  }
  TempStoreEnv env_;
};

TEST_F(CoreAnswers, ApiMetaWithoutAStoreFile) {
  ApiState state;
  state.data_dir = env_.scope_dir();
  // The folder exists but holds no store file, which is why databaseExists is false below.
  std::filesystem::create_directories(state.data_dir);
  ApiResponse response = get_api_meta(state);
  EXPECT_EQ(response.status, 200);
  EXPECT_STREQ(response.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(key_order(response.body),
            (std::vector<std::string>{"appDataDir", "cloudConfigured", "database", "databaseExists",
                                      "databasePath", "embeddedEnv", "missingEnv", "mode", "name",
                                      "runtime", "traceId"}));
  Json body = Json::parse(response.body);
  EXPECT_EQ(body["appDataDir"], state.data_dir.string());
  EXPECT_EQ(body["databasePath"], (state.data_dir / "pos-local.sqlite").string());
  EXPECT_EQ(body["databaseExists"], false);
  EXPECT_EQ(body["database"], "sqlite");
  EXPECT_EQ(body["mode"], "desktop-native");
  EXPECT_EQ(body["runtime"], "desktop-native");
  EXPECT_EQ(body["name"], "Quorvel POS API");
  // With none of the variables set the cloud still counts as configured; it has to be switched off
  // explicitly.
  EXPECT_EQ(body["cloudConfigured"], true);
  EXPECT_EQ(body["missingEnv"], Json::array());
  EXPECT_EQ(body["embeddedEnv"], false);  // nothing loaded in this process
  // The id varies, so only its length is pinned.
  EXPECT_EQ(body["traceId"].get<std::string>().size(), 37u);
}

TEST_F(CoreAnswers, ApiMetaSeesTheStoreFileAndAMissingScopeFolder) {
  ApiState state;
  state.data_dir = env_.scope_dir();
  EXPECT_EQ(Json::parse(get_api_meta(state).body)["databaseExists"], false);  // no folder at all
  // "x" is no SQLite database: the answer depends on the file being there, not on its content.
  testing_support::write_whole_file(state.data_dir / "pos-local.sqlite", "x");
  EXPECT_EQ(Json::parse(get_api_meta(state).body)["databaseExists"], true);
}

TEST_F(CoreAnswers, ApiMetaReportsTheCloudSwitchedOff) {
  ::setenv("POS_CLOUD_ORIGIN", "off", 1);
  ApiState state;
  state.data_dir = env_.scope_dir();
  Json body = Json::parse(get_api_meta(state).body);
  EXPECT_EQ(body["cloudConfigured"], false);
  // The variable is listed as missing although it is set, because "off" counts as no origin.
  EXPECT_EQ(body["missingEnv"], Json::array({"POS_CLOUD_ORIGIN"}));
}

TEST_F(CoreAnswers, ApiMetaTraceIdsDifferAcrossSeconds) {
  ApiState state;
  state.data_dir = env_.scope_dir();
  // Setting the clock one second apart spares the test a real wait.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000000000); });
  std::string first = Json::parse(get_api_meta(state).body)["traceId"];
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000001000); });
  std::string second = Json::parse(get_api_meta(state).body)["traceId"];
  EXPECT_NE(first, second);
}

TEST_F(CoreAnswers, AuthHealthIsTheFixedBodyWithTheTime) {
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000000000); });
  ApiResponse response = get_auth_health();
  EXPECT_EQ(response.status, 200);
  // 1700000000000 ms is 22:13:20 UTC on 14 November 2023; the text has whole seconds and no
  // fraction.
  EXPECT_EQ(response.body, R"({"status":"healthy","timestamp":"2023-11-14T22:13:20Z"})");
}

TEST_F(CoreAnswers, ReorderPurchaseOrderIsOnlyAcknowledged) {
  ApiResponse response = queue_reorder_purchase_order();
  EXPECT_EQ(response.status, 201);
  Json body = Json::parse(response.body);
  EXPECT_EQ(key_order(response.body), (std::vector<std::string>{"id", "message", "status"}));
  EXPECT_EQ(body["status"], 1);
  // Json treats 1 and 1.0 as equal, so the integer type needs its own check.
  EXPECT_TRUE(body["status"].is_number_integer());
  EXPECT_EQ(body["message"], "Draft purchase order generation is queued for desktop sync.");
  // Each call makes a new id, even when nothing else differs.
  EXPECT_NE(body["id"], Json::parse(queue_reorder_purchase_order().body)["id"]);
}

// The routes of these answers, as the dispatcher serves them.
class CoreAnswerRoutes : public CoreAnswers {
 protected:
  // Sends whatever method it is given, POST included. State and dispatcher are made anew for each
  // call, so only the files under env_ carry over from one request to the next.
  ApiResponse get(const std::string& method, const std::string& path) {
    ApiState state;
    state.data_dir = env_.scope_dir();
    state.resource_dir = env_.root() / "resources";
    state.route_prefixes = registered_route_prefixes();
    ApiRequest request;
    request.method = method;
    request.path = path;
    return make_till_dispatcher()->dispatch_api_request(request, state);
  }
};

TEST_F(CoreAnswerRoutes, EachRouteAnswersWithItsKeysInOrder) {
  // The keys are listed in the order expected in the text, so a member added to one of these
  // answers must be put at its place here.
  struct Case {
    const char* method;
    const char* path;
    uint16_t status;
    std::vector<std::string> keys;
  } cases[] = {
      {"GET", "/api/meta", 200,
       {"appDataDir", "cloudConfigured", "database", "databaseExists", "databasePath", "embeddedEnv",
        "missingEnv", "mode", "name", "runtime", "traceId"}},
      {"GET", "/api/auth/health", 200, {"status", "timestamp"}},
      {"GET", "/api/health/detail", 200, {"checks", "mode", "ok", "runtime", "service", "traceId"}},
      // A typed record: its declared order, not byte order.
      {"GET", "/api/health/meta", 200,
       {"service", "runtime", "appDataDir", "resourcesDir", "embeddedEnv", "cloudConfigured",
        "missingEnv"}},
      {"POST", "/api/inventory/reorder-suggestions/purchase-order", 201, {"id", "message", "status"}},
  };
  for (const auto& c : cases) {
    ApiResponse response = get(c.method, c.path);
    EXPECT_EQ(response.status, c.status) << c.path << " " << response.body;
    EXPECT_EQ(key_order(response.body), c.keys) << c.path;
  }
}

TEST_F(CoreAnswerRoutes, HealthDetailBody) {
  ::setenv("POS_CLOUD_ORIGIN", "off", 1);
  // The variable is set before the request, since the answer reflects it. With the cloud off,
  // governanceDatabase is not configured, yet "ok" stays true: a till without the cloud is still
  // healthy.
  Json body = Json::parse(get("GET", "/api/health/detail").body);
  EXPECT_EQ(body["checks"], Json::parse(
      R"({"database":{"dialect":"sqlite","ok":true},"governanceDatabase":{"configured":false}})"));
  EXPECT_EQ(body["mode"], "desktop");
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["service"], "quorvel-pos-api");
}

}  // namespace
}  // namespace pos
