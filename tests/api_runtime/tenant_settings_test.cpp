/*
 * Checks how a tenant setting is stored and how a raw row is turned into a key and value pair. The
 * store tests write through upsert_tenant_setting and read the row back with SQL, so they see the
 * stamp and source as well as the value. The pair test needs no database.
 */
#include "core/api_runtime/tenant_settings.h"

#include <gtest/gtest.h>

#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

class TenantSettingsTest : public testing_support::SettingsStoreTest {
 protected:
  // Gives null unless the query succeeds with exactly one row. Indexing that null yields null
  // fields, so a missing row fails the comparisons instead of ending the test.
  Json stored(const std::string& key) {
    auto found = query_rows_json(
        state_.data_dir,
        "SELECT value, updated_at, updated_source FROM tenant_settings WHERE key = ?1", {key});
    return found.ok() && found->size() == 1 ? found->front() : Json();
  }
};

// One key written in turn by the owner and by the governance policy: the time decides first, an
// unchanged value writes nothing.
TEST_F(TenantSettingsTest, WritesFollowTheTimeAndValueRule) {
  struct Step {
    const char* what;
    const char* value;
    int64_t at;
    const char* source;
    const char* kept_value;
    int64_t kept_at;
    const char* kept_source;
  };
  // The steps build on each other and must stay in this order. Had the second step moved the stamp
  // to 2000, the governance write at 1000 would count as earlier and be dropped; since the stamp
  // stays at 1000, it ties and replaces.
  const Step steps[] = {
      {"a new key is inserted", "per_product", 1000, "owner", "per_product", 1000, "owner"},
      {"the same value keeps its stamp", "per_product", 2000, "owner", "per_product", 1000, "owner"},
      {"an earlier value is not written", "universal_exempt", 999, "governance", "per_product",
       1000, "owner"},
      {"governance at the stored time replaces", "universal_exempt", 1000, "governance",
       "universal_exempt", 1000, "governance"},
      {"a later owner save is the owner's again", "per_product", 3000, "owner", "per_product", 3000,
       "owner"},
  };
  for (const Step& step : steps) {
    Status written = upsert_tenant_setting(state_, "tax.mode", step.value, step.at, step.source);
    // A write that the rule skips still reports success, so the stored row is what tells the cases
    // apart.
    ASSERT_TRUE(written.ok()) << step.what << ": " << written.error().message;
    Json row = stored("tax.mode");
    EXPECT_EQ(row["value"], step.kept_value) << step.what;
    EXPECT_EQ(row["updatedAt"], step.kept_at) << step.what;
    EXPECT_EQ(row["updatedSource"], step.kept_source) << step.what;
  }
  EXPECT_EQ(rows("SELECT id FROM tenant_settings").size(), 1u);
}

TEST_F(TenantSettingsTest, ATenantWithoutItsRowCannotStoreASetting) {
  // The setting refers to the tenant's row, so the database itself must reject the write and its
  // message must reach the caller.
  use_tenant("tenant-without-row", /*with_row=*/false);
  Status written = upsert_tenant_setting(state_, "tax.mode", "x", 1, "owner");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message.find("FOREIGN KEY"), std::string::npos)
      << written.error().message;
}

TEST(TenantSettingPair, KeepsOnlyRowsWithTextKeyAndValue) {
  EXPECT_EQ(tenant_setting_pair({{"key", "tax.mode"}, {"value", "x"}, {"updated_at", 5}}),
            (Json{{"key", "tax.mode"}, {"value", "x"}}));
  // Empty text is still text, so the row is kept.
  EXPECT_EQ(tenant_setting_pair({{"key", "tax.mode"}, {"value", ""}}),
            (Json{{"key", "tax.mode"}, {"value", ""}}));
  for (const Json& row : {Json{{"key", 1}, {"value", "x"}}, Json{{"key", "k"}, {"value", 0.17}},
                          Json{{"key", "k"}, {"value", nullptr}}, Json{{"key", "k"}},
                          Json::array({"k", "v"})}) {
    EXPECT_FALSE(tenant_setting_pair(row)) << row.dump();
  }
}

}  // namespace
}  // namespace pos
