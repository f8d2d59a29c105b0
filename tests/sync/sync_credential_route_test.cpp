// The sync credential route's answers that need no cloud: no session, no POS API URL.
#include "core/sync/sync_credential_route.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/json.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

// Builds a state whose session reader returns the given session. The lambda keeps its own copy,
// because the state outlives this function's argument.
ApiState state_with(SyncCloudSession session) {
  auto runtime = std::make_shared<SyncRuntime>();
  runtime->read_cloud_session = [session](const ApiState&) { return session; };
  ApiState state;
  state.sync = runtime;
  return state;
}

TEST(SyncCredentialRoute, NeedsASessionFirstAndThenAnApiUrl) {
  struct Case {
    const char* name;
    SyncCloudSession session;
    uint16_t status;
    const char* error;
    const char* message;
  };
  // The first case lacks both session and URL and expects 401, which fixes the order of the
  // checks: session before URL. An empty token counts as no session even with a URL present, and a
  // URL made only of slashes counts as no URL.
  const Case cases[] = {
      {"no session, no URL", {std::nullopt, std::nullopt, std::nullopt}, 401, "invalid_session", "Login is required."},
      {"empty token", {"", "http://127.0.0.1:9/api", std::nullopt}, 401, "invalid_session", "Login is required."},
      {"no URL", {"token", std::nullopt, "t1"}, 503, "sync_not_configured", "POS API URL is not configured."},
      {"only slashes", {"token", "///", "t1"}, 503, "sync_not_configured", "POS API URL is not configured."},
  };
  for (const Case& c : cases) {
    ApiResponse response = get_sync_credential(state_with(c.session), ApiRequest{}, RouteArgs{});
    // The case name is printed on failure, and the loop goes on, so one run reports each failing
    // row.
    EXPECT_EQ(response.status, c.status) << c.name;
    Json body = Json::parse(response.body);
    EXPECT_EQ(body["error"], c.error) << c.name;
    EXPECT_EQ(body["message"], c.message) << c.name;
  }
  // Without the start-up's reader the till knows no session.
  EXPECT_EQ(get_sync_credential(ApiState{}, ApiRequest{}, RouteArgs{}).status, 401);
}

}  // namespace
}  // namespace pos
