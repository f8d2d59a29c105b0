#pragma once
// A till's local API state over a real store in a temporary application data folder, with
// helpers to call route handlers directly.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/route_table.h"
#include "core/app/active_industry.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "desktop/till_routes.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class OnboardingFixture : public ::testing::Test {
 protected:
  // The fresh till of a first start: industry 0, the pending onboarding scope.
  void use_onboarding_scope() { use_scope("_onboarding", "_pending", 0); }
  void use_scope(const std::string& industry_folder, const std::string& scope, int64_t code) {
    state_.data_dir = env_.scope_dir(industry_folder, scope);
    state_.industry_code = static_cast<uint8_t>(code);
    set_active_industry_code(code);
    make_schema_store(state_.data_dir, code == 0 ? 1 : code);
  }
  void SetUp() override { use_scope("retail", "_pending", 1); }

  ApiResponse call(RouteHandler handler, const std::string& method, const std::string& body = "",
                   RouteArgs args = {}) {
    return handler(state_, ApiRequest{method, "/api/onboarding/x", {}, body}, args);
  }
  // Through the till's own route table (guards included, the login check left out), as the
  // dispatcher answers a real request.
  ApiResponse send(const std::string& method, const std::string& path, const std::string& body = "") {
    state_.route_prefixes = registered_route_prefixes();
    return make_till_dispatcher()->dispatch_api_request(ApiRequest{method, path, {}, body}, state_);
  }
  static RouteArgs params(std::initializer_list<std::pair<std::string_view, std::string>> list) {
    RouteArgs args;
    for (const auto& entry : list) args.params.push_back(entry);
    return args;
  }
  // Stores the session document; its users belong to the till's default tenant, whose row the
  // users table needs.
  void save_users(AuthStateFile auth) {
    ASSERT_TRUE(execute_sql(state_.data_dir,
                            "INSERT OR IGNORE INTO tenants (id, name, industry, industry_code, "
                            "revenue_authority, is_active, created_at, updated_at) VALUES "
                            "('local-tenant', 'T', 'retail', 1, 1, 1, 0, 0)",
                            {}).ok());
    for (LocalUser& user : auth.users) {
      user.tenant_id = "local-tenant";
      if (user.password_hash.empty()) user.password_hash = "stored";
    }
    Status saved = save_auth_state(state_.data_dir, auth);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }
  // The till belongs to a tenant from now on: onboarding changes need the owner's session.
  void bind_till() {
    OnboardingStateFile document = load_onboarding_document(state_.data_dir).value();
    document.state = kOnboardingBound;
    ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());
  }
  static Json body_of(const ApiResponse& response) { return Json::parse(response.body); }

  TempStoreEnv env_;
  ApiState state_;
};

}  // namespace pos::testing_support
