// Every write route of the till's table sent by staff and by a cashier to the real till on a
// restaurant till (where every family answers): a guarded route refuses them with its own
// sentence before its handler runs, and a route on the open list answers them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/path_params.h"
#include "core/api_runtime/route_tables/route_tables.h"
#include "desktop/till_routes.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;

constexpr int kRestaurant = 4;
constexpr int64_t kCashier = 3;
constexpr int64_t kStaff = 4;

// The route's own path: each parameter "{name}" becomes "p-name" (a conflict's action is one
// the route knows).
std::string concrete_path(std::string_view templ) {
  std::string path;
  for (std::string_view segment : split_path_segments(templ)) {
    path += "/";
    if (segment.starts_with("{")) {
      std::string name(segment.substr(1, segment.size() - 2));
      path += name == "action" ? "keep-local" : "p-" + name;
    } else {
      path += segment;
    }
  }
  return path;
}

// The sentence a refused user reads for the row's guard.
std::string refusal_sentence(const RouteRow& row) {
  switch (row.guard) {
    case RouteGuard::manager:
      return "Manager role is required.";
    case RouteGuard::owner:
    case RouteGuard::owner_after_onboarding:
      return "Owner role is required.";
    case RouteGuard::cashier:
      return "Cashier role or above is required.";
    case RouteGuard::permission:
      return std::string(permission_need(row.permission));
    case RouteGuard::none:
      break;
  }
  return {};
}

// Whether a user of `role` (with the role's own keys) passes the row's guard.
bool role_passes(const RouteRow& row, int64_t role) {
  switch (row.guard) {
    case RouteGuard::cashier:
      return role == kCashier;
    case RouteGuard::permission:
      for (const std::string& key : role_default_permissions(role)) {
        if (key == row.permission) return true;
      }
      return false;
    default:
      return false;
  }
}

class RouteGuardsInTheTill : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    till_ = new OnboardedTill(kRestaurant);
    if (!till_->ready()) return;
    for (const auto& [email, role] :
         {std::pair{"staff@till.test", kStaff}, std::pair{"cashier@till.test", kCashier}}) {
      Json body = {{"email", email},
                   {"role", role},
                   {"password", "pass-" + std::to_string(role)},
                   {"firstName", "Test"}};
      TestResponse created = till_->send("POST", "/api/users", body.dump());
      EXPECT_EQ(created.status, 201u) << created.body;
    }
  }
  static void TearDownTestSuite() {
    delete till_;
    till_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(till_ != nullptr && till_->ready()); }

  // The till keeps one session: signing in ends the one before.
  static std::string sign_in_as(int64_t role) {
    const std::string email = role == kStaff ? "staff@till.test" : "cashier@till.test";
    Json body = {{"identifier", email}, {"password", "pass-" + std::to_string(role)}};
    TestResponse login = send_to_till(till_->port(), "POST", "/api/auth/login", body.dump());
    EXPECT_EQ(login.status, 200u) << login.body;
    return login.status == 200 ? Json::parse(login.body).value("accessToken", "") : "";
  }

  static OnboardedTill* till_;
};

OnboardedTill* RouteGuardsInTheTill::till_ = nullptr;

TEST_F(RouteGuardsInTheTill, EveryGuardedWriteRefusesStaffAndACashierWithItsSentence) {
  for (int64_t role : {kStaff, kCashier}) {
    const std::string token = sign_in_as(role);
    ASSERT_FALSE(token.empty());
    for (const RouteRow& row : till_routes()) {
      if (std::string_view(row.method) == "GET" || row.guard == RouteGuard::none) continue;
      if (role_passes(row, role)) continue;
      SCOPED_TRACE(std::string(row.method) + " " + row.path + " as role " + std::to_string(role));
      TestResponse answer =
          send_to_till(till_->port(), row.method, concrete_path(row.path), "{}", token);
      EXPECT_EQ(answer.status, 403u) << answer.body;
      Json error = json_of(answer);
      ASSERT_TRUE(error.is_object()) << answer.body;
      EXPECT_EQ(error.value("message", ""), refusal_sentence(row));
    }
  }
}

TEST_F(RouteGuardsInTheTill, EveryOpenWriteAnswersStaffAndACashier) {
  for (int64_t role : {kStaff, kCashier}) {
    const std::string token = sign_in_as(role);
    ASSERT_FALSE(token.empty());
    for (const OpenWriteRoute& route : open_write_routes()) {
      // Signing out ends the session the walk runs on; it is the walk's last step.
      if (std::string_view(route.path) == "/api/auth/logout") continue;
      SCOPED_TRACE(std::string(route.method) + " " + route.path + " as role " +
                   std::to_string(role));
      TestResponse answer =
          send_to_till(till_->port(), route.method, concrete_path(route.path), "{}", token);
      EXPECT_NE(answer.status, 403u) << answer.body;
      // Signing in and renewing a session refuse the empty body's missing credentials themselves.
      const bool signs_in = std::string_view(route.path) == "/api/auth/login" ||
                            std::string_view(route.path) == "/api/auth/refresh";
      if (!signs_in) {
        EXPECT_NE(answer.status, 401u) << answer.body;
      }
    }
    TestResponse out = send_to_till(till_->port(), "POST", "/api/auth/logout", "{}", token);
    EXPECT_LT(out.status, 300u) << out.body;
  }
}

}  // namespace
}  // namespace pos
