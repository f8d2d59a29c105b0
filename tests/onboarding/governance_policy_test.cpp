/*
 * Checks how governance policy for a tenant reaches the local tenant_settings table. The loader
 * takes the policy from the device record if there is one and otherwise queries the governance
 * database when direct credentials exist; the accepted rows are then written with the source
 * "governance". The tests put their own answers into the fixture's fields, run the loader or the
 * row writer, and read the stored value back together with its source. Call counters show which of
 * the two sources was asked.
 */
#include "core/onboarding/governance_policy.h"

#include <gtest/gtest.h>

#include "core/api_runtime/tenant_settings.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

class GovernancePolicyTest : public testing_support::SettingsStoreTest {
 protected:
  // Sources that count their calls and answer what the test put in place.
  GovernanceSources counting_sources() {
    // The lambdas capture the fixture and read its fields when called, so a test can change an
    // answer between two loads. They must not outlive the fixture.
    GovernanceSources sources;
    sources.fetch_device_self = [this](const ApiState&) {
      ++device_calls;
      return device_answer;
    };
    sources.query_governance_d1 = [this](const std::string& database, const std::string& sql,
                                         const Json& params) -> Result<std::vector<Json>> {
      ++database_calls;
      last_database = database;
      last_sql = sql;
      last_params = params;
      return database_rows;
    };
    return sources;
  }
  // Joins value and source into one text, such as "true/owner", so one comparison checks both. A
  // missing row and a failed query both give nullopt.
  std::optional<std::string> value_of(const std::string& key) {
    auto found = query_rows_json(state_.data_dir,
                                 "SELECT value, updated_source FROM tenant_settings WHERE key = ?1",
                                 {key});
    if (!found.ok() || found->empty()) return std::nullopt;
    return found->front()["value"].get<std::string>() + "/" +
           found->front()["updatedSource"].get<std::string>();
  }

  // Three outcomes are possible: an error, success without a device record, and success with one.
  // The default is success without a record, which lets the loader go on to the database.
  Result<std::optional<Json>> device_answer = std::optional<Json>{};
  Result<std::vector<Json>> database_rows = std::vector<Json>{};
  int device_calls = 0;
  int database_calls = 0;
  std::string last_database;
  std::string last_sql;
  Json last_params;
};

TEST_F(GovernancePolicyTest, WritesOnlyGovernedTextValuesWithAPositiveTime) {
  // The local value has time 5000, one more than the policy row's 4999 below, so the older policy
  // must not replace it.
  ASSERT_TRUE(upsert_tenant_setting(state_, "pricing.allowPriceOverride", "true", 5000, "owner").ok());
  // Three rows pass: tax.mode, lan.witness.enabled with its time given as digits in text, and
  // pricing.allowPriceOverride. The others fail on a key that is not governed, a value that is not
  // text, a time that is zero, missing, fractional or negative, or on not being an object.
  std::vector<Json> policy = {
      {{"key", "tax.mode"}, {"value", "universal_exempt"}, {"updated_at", 1000}},
      {{"key", "branding.receiptHeaderText"}, {"value", "Hello"}, {"updated_at", 1000}},
      {{"key", "tax.universalRate"}, {"value", 0.17}, {"updated_at", 1000}},
      {{"key", "lan.enabled"}, {"value", "true"}, {"updated_at", 0}},
      {{"key", "lan.heartbeatMs"}, {"value", "400"}},
      {{"key", "lan.branchPrefix"}, {"value", "B1"}, {"updated_at", 2.5}},
      {{"key", "lan.witness.enabled"}, {"value", "true"}, {"updated_at", "1700000000000"}},
      {{"key", "pricing.allowPriceOverride"}, {"value", "false"}, {"updated_at", 4999}},
      {{"key", "session.requireOpenSession"}, {"value", "false"}, {"updated_at", -5}},
      "not a row",
  };
  Result<int64_t> written = apply_tenant_policy_rows(state_, policy);
  ASSERT_TRUE(written.ok()) << written.error().message;
  // Every row handed to the store counts, also the one whose older time kept the local value.
  EXPECT_EQ(*written, 3);
  EXPECT_EQ(value_of("tax.mode"), "universal_exempt/governance");
  EXPECT_EQ(value_of("lan.witness.enabled"), "true/governance");
  EXPECT_EQ(value_of("pricing.allowPriceOverride"), "true/owner");
  for (const char* skipped : {"branding.receiptHeaderText", "tax.universalRate", "lan.enabled",
                              "lan.heartbeatMs", "lan.branchPrefix", "session.requireOpenSession"}) {
    EXPECT_FALSE(value_of(skipped)) << skipped;
  }
  // The time came as text and must be stored as a number.
  EXPECT_EQ(rows("SELECT updated_at FROM tenant_settings WHERE key = 'lan.witness.enabled'")[0]
                ["updatedAt"],
            1700000000000);
}

TEST_F(GovernancePolicyTest, AStoreFailureEndsTheRun) {
  // The policy row is valid in itself, so the error can only come from writing for a tenant that
  // has no row.
  use_tenant("tenant-without-row", /*with_row=*/false);
  Result<int64_t> written = apply_tenant_policy_rows(
      state_, {{{"key", "tax.mode"}, {"value", "x"}, {"updated_at", 1}}});
  EXPECT_FALSE(written.ok());
}

TEST_F(GovernancePolicyTest, DevicePolicyEntriesBecomeRows) {
  Json entries = Json::array({Json{{"key", "tax.mode"}, {"value", "v"}, {"updatedAt", 7}},
                              Json{{"key", "lan.enabled"}, {"extra", 1}}});
  std::vector<Json> rows = device_policy_rows(entries);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Json{{"key", "tax.mode"}, {"value", "v"}, {"updated_at", 7}}));
  // Missing fields become null instead of dropping the entry, and unknown ones such as "extra" are
  // left out. Rejecting incomplete rows is left to apply_tenant_policy_rows.
  EXPECT_EQ(rows[1], (Json{{"key", "lan.enabled"}, {"value", nullptr}, {"updated_at", nullptr}}));
  EXPECT_TRUE(device_policy_rows(Json::object()).empty());
}

TEST_F(GovernancePolicyTest, DatabaseIdComesFromTheFirstNameWithAValue) {
  EXPECT_EQ(governance_database_id().error().message,
            "GOVERNANCE_D1_DATABASE_ID is not configured in embedded .env");
  // The names are set from lowest to highest priority, and each new one must win over those
  // already set.
  cloud_env_.set("D1_GOVERNANCE_DATABASE_ID", "third");
  EXPECT_EQ(*governance_database_id(), "third");
  cloud_env_.set("CLOUDFLARE_GOVERNANCE_D1_DATABASE_ID", "second");
  EXPECT_EQ(*governance_database_id(), "second");
  cloud_env_.set("GOVERNANCE_D1_DATABASE_ID", "first");
  EXPECT_EQ(*governance_database_id(), "first");
}

TEST_F(GovernancePolicyTest, NothingIsFetchedWithTheCloudOffOrForTheDefaultTenant) {
  // Direct access is configured first, so the zero below is due to the default tenant and not to
  // missing credentials.
  direct_database_only();
  EXPECT_EQ(*load_tenant_policy_settings(state_, counting_sources()), 0);  // "local-tenant"
  use_tenant("tenant-1");
  cloud_off();
  // With the database id gone too, the result is still 0 and not an error, so the cloud switch is
  // checked before the id is needed.
  cloud_env_.unset("GOVERNANCE_D1_DATABASE_ID");
  EXPECT_EQ(*load_tenant_policy_settings(state_, counting_sources()), 0);
  EXPECT_EQ(device_calls + database_calls, 0);
}

TEST_F(GovernancePolicyTest, TheDeviceRecordCarriesThePolicy) {
  use_tenant("tenant-1");
  device_answer = std::optional<Json>{Json{
      {"policy", Json::array({Json{{"key", "tax.mode"}, {"value", "universal_override"},
                                   {"updatedAt", 10}}})}}};
  EXPECT_EQ(*load_tenant_policy_settings(state_, counting_sources()), 1);
  EXPECT_EQ(value_of("tax.mode"), "universal_override/governance");

  // A record without a policy list counts as an empty policy, not as a failure.
  for (const Json& reply : {Json::object(), Json{{"policy", "none"}}, Json::array()}) {
    device_answer = std::optional<Json>{reply};
    EXPECT_EQ(*load_tenant_policy_settings(state_, counting_sources()), 0) << reply.dump();
  }
  device_answer = fail(
      "This till's cloud access was revoked. Ask your administrator for a new setup code.");
  Result<int64_t> revoked = load_tenant_policy_settings(state_, counting_sources());
  ASSERT_FALSE(revoked.ok());
  EXPECT_NE(revoked.error().message.find("revoked"), std::string::npos);
  // The counter covers the whole test: the database is not asked when a record has no usable
  // policy, nor when the device call fails.
  EXPECT_EQ(database_calls, 0);
}

TEST_F(GovernancePolicyTest, WithoutADeviceCredentialTheDatabaseIsAskedDirectly) {
  use_tenant("tenant-1");
  EXPECT_EQ(*load_tenant_policy_settings(state_, counting_sources()), 0);
  EXPECT_EQ(database_calls, 0);  // no direct credentials

  direct_database_only();
  database_rows = std::vector<Json>{
      {{"key", "lan.enabled"}, {"value", "true"}, {"updated_at", 20}}};
  EXPECT_EQ(*load_tenant_policy_settings(state_, counting_sources()), 1);
  EXPECT_EQ(last_database, "governance-db");
  // The tenant id is bound as a parameter, while the governed keys stand in the SQL as quoted
  // literals, which the loop below checks one by one.
  EXPECT_EQ(last_params, Json::array({"tenant-1"}));
  for (std::string_view key : kGovernedSettingKeys) {
    EXPECT_NE(last_sql.find("'" + std::string(key) + "'"), std::string::npos) << key;
  }
  EXPECT_EQ(value_of("lan.enabled"), "true/governance");

  // The error of a failed query must come through unchanged and not be turned into zero rows.
  database_rows = fail("query refused");
  EXPECT_EQ(load_tenant_policy_settings(state_, counting_sources()).error().message,
            "query refused");
}

TEST_F(GovernancePolicyTest, TheBuiltInDatabaseClientAsksTheConfiguredService) {
  use_tenant("tenant-1");
  direct_database_only();
  // The fixture's service address is a closed loopback port.
  Result<int64_t> loaded = load_tenant_policy_settings(state_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().message.starts_with("Cloudflare D1 query failed: ")) << loaded.error().message;
}

}  // namespace
}  // namespace pos
