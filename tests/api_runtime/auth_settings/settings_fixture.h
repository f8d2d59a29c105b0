#pragma once
// A real store of one industry in a temporary folder, the default tenant's row in it, and none of
// the cloud settings of the developer's environment (the cloud's addresses name a closed
// loopback port): for the tests of the tenant settings, the
// governance policy and the feature modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/app/active_industry.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/http_client.h"
#include "tests/support/schema_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GOVERNANCE_D1_DATABASE_ID",
          "CLOUDFLARE_GOVERNANCE_D1_DATABASE_ID", "D1_GOVERNANCE_DATABASE_ID", "CF_ACCOUNT_ID",
          "CF_API_TOKEN"}) {
      cloud_env_.unset(name);
    }
    // Nothing these tests send reaches a real cloud: the cloud's and the governance database's
    // addresses name a loopback port nothing listens on.
    const std::string closed_cloud = "http://127.0.0.1:" + std::to_string(free_port_run(1));
    cloud_env_.set("POS_CLOUD_ORIGIN", closed_cloud)
        .set("POS_API_URL", closed_cloud)
        .set("CLOUDFLARE_API_BASE_URL", closed_cloud);
    use_industry(1, "retail");
  }

  // A fresh store of the industry holding the row of "local-tenant", the tenant of a till that
  // has no onboarding document.
  void use_industry(int64_t code, const std::string& folder) {
    state_.data_dir = env_.scope_dir(folder, "store");
    state_.industry_code = static_cast<uint8_t>(code);
    set_active_industry_code(code);
    make_schema_store(state_.data_dir, code);
    add_tenant_row("local-tenant");
  }

  void add_tenant_row(const std::string& tenant_id) {
    run("INSERT OR IGNORE INTO tenants (id, name, industry, industry_code, revenue_authority, "
        "is_active, created_at, updated_at) VALUES (?1, 'T', 'retail', ?2, 1, 1, 0, 0)",
        {tenant_id, std::to_string(state_.industry_code)});
  }

  // Makes `tenant_id` the current tenant through a bound onboarding document; its row too unless
  // `with_row` is false.
  void use_tenant(const std::string& tenant_id, bool with_row = true) {
    if (with_row) add_tenant_row(tenant_id);
    OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
    document.state = kOnboardingBound;
    document.tenant_id = tenant_id;
    ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());
  }

  // POS_CLOUD_ORIGIN "off" with none of the direct governance database credentials.
  void cloud_off() { cloud_env_.set("POS_CLOUD_ORIGIN", "off"); }
  // The cloud off but the governance database reachable directly.
  void direct_database_only() {
    cloud_off();
    cloud_env_.set("CLOUDFLARE_ACCOUNT_ID", "account")
        .set("CLOUDFLARE_API_TOKEN", "token")
        .set("GOVERNANCE_D1_DATABASE_ID", "governance-db");
  }

  void run(const std::string& sql, const std::vector<std::string>& params = {}) {
    WriteParams bound(params.begin(), params.end());
    auto ran = execute_sql(state_.data_dir, sql, bound);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  std::vector<Json> rows(const std::string& sql) {
    auto result = query_rows_json(state_.data_dir, sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : std::vector<Json>{};
  }

  TempStoreEnv env_;
  ScopedEnv cloud_env_;
  ApiState state_;
};

}  // namespace pos::testing_support
