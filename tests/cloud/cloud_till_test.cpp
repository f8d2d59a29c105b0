// The cloud settings as a started till sees them.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TempStoreEnv;
using testing_support::TillProcess;

TEST(CloudTill, HelpListsTheCloudSettings) {
  TempStoreEnv env;
  TillProcess pos({"--help"}, env);
  ASSERT_TRUE(pos.started());
  std::string help;
  // The text has blank lines; its end reads as empty lines too.
  for (int i = 0; i < 100; ++i) help += pos.read_line() + "\n";
  for (const char* setting : {"POS_CLOUD_CA_FILE", "POS_CLOUD_CONNECT_TIMEOUT_MS", "POS_CLOUD_READ_TIMEOUT_MS",
                              "POS_CLOUD_REQUEST_TIMEOUT_MS", "CLOUDFLARE_API_BASE_URL"}) {
    EXPECT_NE(help.find(setting), std::string::npos) << setting;
  }
  pos.stop(0);
}

TEST(CloudTill, LaunchedTillsPointTheirCloudAtLoopback) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  testing_support::TestResponse status = till.send("GET", "/api/onboarding/status");
  ASSERT_EQ(status.status, 200u) << status.body;
  Json body = Json::parse(status.body);
  // The reply may carry its fields inside "data" or at the top level; both forms are accepted.
  const Json& data = body.contains("data") ? body["data"] : body;
  // The null default makes a missing address fail here with the body shown, before
  // get<std::string> could throw. Only the prefix is compared next, as the port varies.
  ASSERT_TRUE(data.value("posApiUrl", Json()).is_string()) << status.body;
  EXPECT_TRUE(data["posApiUrl"].get<std::string>().starts_with("http://127.0.0.1:")) << status.body;
}

}  // namespace
}  // namespace pos
