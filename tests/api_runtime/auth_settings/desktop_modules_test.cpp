/*
 * Checks how module keys become feature flags, first with the pure functions and then with the
 * rows that saving a draft leaves in the store. The pure tests fix the name lookup, the flag
 * object and the default keys of each industry. The store tests save through the state's data
 * directory and read the same directory back with SQL, so they see what was written and not what
 * the call reports.
 */
#include "core/api_runtime/auth_settings/desktop_modules.h"

#include <gtest/gtest.h>

#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

TEST(DesktopModules, FlagNamesIgnoreBlanksAndAsciiCase) {
  EXPECT_EQ(module_flag_name(" Register "), "EnableRegisterSessions");
  EXPECT_EQ(module_flag_name("customers"), "EnableCustomerManagement");
  EXPECT_FALSE(module_flag_name("nope"));
}

// The unknown key is skipped without an error, and settings are on although the list does not name
// them. The 31 entries include the industry code itself.
TEST(DesktopModules, FlagsTurnOnTheKeysAndAlwaysSettings) {
  Json flags = desktop_feature_flags({"checkout", "unknown"}, 6);
  EXPECT_EQ(flags["industry"], 6);
  EXPECT_EQ(flags["EnableCheckout"], true);
  EXPECT_EQ(flags["EnableSettings"], true);
  EXPECT_EQ(flags["EnableInventory"], false);
  EXPECT_EQ(flags.size(), 31u);
}

// Codes 0 and 42 get the same list as industry 1.
TEST(DesktopModules, DefaultsPerIndustry) {
  EXPECT_EQ(default_module_keys(0), default_module_keys(1));
  EXPECT_EQ(default_module_keys(42), default_module_keys(1));
  EXPECT_EQ(default_module_keys(2)[2], "pharmacy");
  EXPECT_EQ(default_module_keys(99).size(), 11u);
  for (int64_t code : {6, 7}) {
    Json flags = desktop_feature_flags(default_module_keys(code), code);
    EXPECT_EQ(flags["EnableRegisterSessions"], false) << code;
  }
}

class SaveDesktopModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = env_.scope_dir();
    // The tables must exist before a test saves or queries anything.
    testing_support::make_schema_store(state_.data_dir);
  }
  std::vector<Json> rows(const char* sql) {
    auto result = query_rows_json(state_.data_dir, sql, {});
    EXPECT_TRUE(result.ok());
    return result.ok() ? *result : std::vector<Json>{};
  }
  testing_support::TempStoreEnv env_;
  ApiState state_;
};

// A missing draft counts as success, and not even the tenant row is written.
TEST_F(SaveDesktopModulesTest, WithoutADraftNothingIsStored) {
  EXPECT_TRUE(save_desktop_modules(state_, std::nullopt).ok());
  EXPECT_TRUE(rows("SELECT id FROM tenants").empty());
}

TEST_F(SaveDesktopModulesTest, StoresTheDraftsModulesAndTheSessionPolicy) {
  DraftData draft;
  // No module keys are set, so the first save uses the defaults of industry 6. Those leave
  // register sessions off, which agrees with the stored policy value of false.
  draft.industry = 6;
  EXPECT_TRUE(save_desktop_modules(state_, draft).ok());
  EXPECT_EQ(rows("SELECT id FROM tenants WHERE id = 'local-tenant'").size(), 1u);
  EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnableInvoicing'")[0]["value"], "true");
  EXPECT_TRUE(rows("SELECT id FROM feature_flags WHERE key = 'industry'").empty());
  auto policy = rows("SELECT value FROM tenant_settings WHERE key = 'session.requireOpenSession'");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0]["value"], "false");

  // An explicit list takes the place of the defaults: invoicing, on after the first save, must now
  // read false because the list does not name it.
  draft.module_keys = std::vector<std::string>{"register"};
  EXPECT_TRUE(save_desktop_modules(state_, draft).ok());
  EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnableInvoicing'")[0]["value"], "false");
  EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnableRegisterSessions'")[0]["value"], "true");
}

}  // namespace
}  // namespace pos
