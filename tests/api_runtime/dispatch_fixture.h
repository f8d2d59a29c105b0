#pragma once
// A till's state for dispatch tests, a recording handler and the wiring to stand it in for a
// route's real handler, and counters for the neighbours the dispatcher calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/route_table.h"

namespace pos::testing {

inline constexpr uint16_t kRecordedStatus = 299;

struct RecordedCall {
  std::string path;
  RouteArgs args;
};

inline std::vector<RecordedCall>& recorded_calls() {
  static std::vector<RecordedCall> calls;
  return calls;
}

// The status the recording handler answers with; tests that check the sync wake-up change it.
inline uint16_t& recorded_status() {
  static uint16_t status = kRecordedStatus;
  return status;
}

inline ApiResponse recording_handler(const ApiState&, const ApiRequest& request,
                                     const RouteArgs& args) {
  recorded_calls().push_back({request.path, args});
  ApiResponse response;
  response.status = recorded_status();
  response.body = "{}";
  return response;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded_calls().clear();
    recorded_status() = kRecordedStatus;
    DispatchHooks hooks;
    hooks.access_check = allow_every_caller;
    hooks.schedule_sync = [this](const ApiState&) { ++sync_wakes; };
    hooks.manager_guard = [this](const ApiState&) -> GuardResult {
      ++manager_checks;
      if (allow_manager) return std::nullopt;
      return error_response(403, "manager_required", "Manager role is required.");
    };
    hooks.owner_guard = [this](const ApiState&) -> GuardResult {
      ++owner_checks;
      if (allow_owner) return std::nullopt;
      return error_response(403, "owner_required", "Owner role is required.");
    };
    set_dispatch_hooks_for_tests(std::move(hooks));
  }

  void TearDown() override {
    set_dispatch_hooks_for_tests({});
    for (const RouteSpec* spec : all_routes()) {
      replace_route_handler_for_tests(spec->method, spec->path, spec->handler);
    }
  }

  // Routing is tested here; the login check has tests of its own.
  static GuardResult allow_every_caller(const ApiState&, const ApiRequest&,
                                        const RequestCredentials&) {
    return std::nullopt;
  }

  static ApiState till(uint8_t industry_code) {
    ApiState state;
    state.industry_code = industry_code;
    state.route_prefixes = registered_route_prefixes();
    return state;
  }

  static ApiResponse send(uint8_t industry_code, const std::string& method,
                          const std::string& path) {
    ApiRequest request;
    request.method = method;
    request.path = path;
    return route_request(request, till(industry_code), RequestCredentials{});
  }

  // Stands the recording handler in for the route (method, template).
  static void record(const char* method, const char* path_template) {
    ASSERT_TRUE(replace_route_handler_for_tests(method, path_template, recording_handler))
        << method << " " << path_template;
  }

  int sync_wakes = 0;
  int manager_checks = 0;
  int owner_checks = 0;
  bool allow_manager = true;
  bool allow_owner = true;
};

inline constexpr uint8_t kRetail = 1;
inline constexpr uint8_t kRestaurant = 4;

}  // namespace pos::testing
