// The router as the request pipeline runs it: the pipeline adds the cross-origin headers to the
// dispatcher's own answers and routes the path without its query.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/api_runtime/request_pipeline.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/app/active_industry.h"
#include "desktop/till_routes.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

class DispatchThroughPipeline : public ::testing::Test {
 protected:
  DispatchThroughPipeline() {
    state.data_dir = env.scope_dir();
    state.route_prefixes = registered_route_prefixes();
    // The gates are tested here; the login check has tests of its own.
    DispatchChecks checks = till_dispatch_checks();
    checks.access_check = [](const ApiState&, const ApiRequest&, const RequestCredentials&) {
      return Status{};
    };
    state.dispatch = dispatch_through(std::make_shared<const Dispatcher>(till_routes(), checks));
  }

  OutgoingResponse serve(const std::string& method, const std::string& target) {
    IncomingRequest request;
    request.method = method;
    request.target = target;
    request.host = "127.0.0.1:5000";
    request.origin = "https://webshell.localhost";
    return serve_local_api_request(std::move(request), state);
  }

  static bool has_header(const OutgoingResponse& response, const std::string& name) {
    return std::any_of(response.headers.begin(), response.headers.end(),
                       [&](const auto& header) { return header.first == name; });
  }

  testing_support::TempStoreEnv env;
  ApiState state;
};

TEST_F(DispatchThroughPipeline, PreflightGetsTheCrossOriginHeaders) {
  set_active_industry_code(1);
  OutgoingResponse response = serve("OPTIONS", "/anything/at/all");
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(has_header(response, "Access-Control-Allow-Origin"));
}

TEST_F(DispatchThroughPipeline, QueryIsNotPartOfTheRoutedPath) {
  set_active_industry_code(1);
  OutgoingResponse response = serve("GET", "/api/health/detail?verbose=1");
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("\"traceId\""), std::string::npos);
}

}  // namespace
}  // namespace pos
