#pragma once
// A till's state for dispatch tests, a recording handler and the wiring to stand it in for a
// route's real handler, and counters for the neighbours the dispatcher calls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/api_response.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/route_table.h"
#include "desktop/till_routes.h"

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
    rows_ = till_routes();
  }

  // Routing is tested here; the login check has tests of its own.
  DispatchChecks checks() {
    if (real_checks) return till_dispatch_checks();
    DispatchChecks checks;
    checks.prepare_floor_areas = floor_area_schema;
    checks.access_check = [](const ApiState&, const ApiRequest&, const RequestCredentials&) {
      return Status{};
    };
    checks.schedule_sync = [this](const ApiState&) { ++sync_wakes; };
    checks.manager_guard = [this](const ApiState&) -> Status {
      ++manager_checks;
      if (allow_manager) return {};
      return fail(403, "manager_required", "Manager role is required.");
    };
    checks.cashier_guard = [this](const ApiState&) -> Status {
      ++cashier_checks;
      if (allow_cashier) return {};
      return fail(403, "cashier_required", "Cashier role or above is required.");
    };
    checks.owner_guard = [this](const ApiState&) -> Status {
      ++owner_checks;
      if (allow_owner) return {};
      return fail(403, "owner_required", "Owner role is required.");
    };
    checks.owner_after_onboarding_guard = [this](const ApiState&, const ApiRequest&) -> Status {
      ++onboarding_owner_checks;
      if (allow_owner) return {};
      return fail(403, "owner_required", "Owner role is required.");
    };
    checks.permission_guard = [this](const ApiState&, std::string_view key) -> Status {
      ++permission_checks;
      if (allow_manager) return {};
      return fail(403, "permission_required", std::string(permission_need(key)));
    };
    return checks;
  }

  // From now on the till's own checks (login, guards, sync trigger) instead of the counters.
  void use_real_checks() {
    real_checks = true;
    dispatcher_.reset();
  }
  void set_floor_area_schema(std::function<Status(const ApiState&)> prepare) {
    floor_area_schema = std::move(prepare);
    dispatcher_.reset();
  }

  // The dispatcher over the till's rows as this test changed them.
  const Dispatcher& dispatcher() {
    if (!dispatcher_) dispatcher_ = std::make_unique<Dispatcher>(rows_, checks());
    return *dispatcher_;
  }

  static ApiState till(uint8_t industry_code) {
    ApiState state;
    state.industry_code = industry_code;
    state.route_prefixes = registered_route_prefixes();
    return state;
  }

  ApiResponse send(uint8_t industry_code, const std::string& method, const std::string& path) {
    ApiRequest request;
    request.method = method;
    request.path = path;
    return dispatcher().route_request(request, till(industry_code), RequestCredentials{});
  }

  // Stands the recording handler in for the route (method, template).
  void record(const char* method, const char* path_template) {
    bool found = false;
    for (RouteRow& row : rows_) {
      if (std::string_view(row.method) == method && std::string_view(row.path) == path_template) {
        row.handler = recording_handler;
        found = true;
      }
    }
    ASSERT_TRUE(found) << method << " " << path_template;
    dispatcher_.reset();
  }

  // Gives the route (method, template) its real handler back.
  void restore(const char* method, const char* path_template) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (std::string_view(rows_[i].method) == method &&
          std::string_view(rows_[i].path) == path_template) {
        rows_[i].handler = till_routes()[i].handler;
      }
    }
    dispatcher_.reset();
  }

  std::vector<RouteRow> rows_;
  std::unique_ptr<Dispatcher> dispatcher_;
  bool real_checks = false;
  std::function<Status(const ApiState&)> floor_area_schema;
  int sync_wakes = 0;
  int manager_checks = 0;
  int owner_checks = 0;
  int cashier_checks = 0;
  int onboarding_owner_checks = 0;
  int permission_checks = 0;
  bool allow_manager = true;
  bool allow_owner = true;
  bool allow_cashier = true;
};

inline constexpr uint8_t kRetail = 1;
inline constexpr uint8_t kRestaurant = 4;

}  // namespace pos::testing
