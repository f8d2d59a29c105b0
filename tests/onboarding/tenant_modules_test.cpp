/*
 * Exercises how a tenant's feature flags are loaded, read out of cloud answers, stored in the
 * local settings store and refreshed in the background. The fixture stands in for both cloud
 * paths: counting_sources hands out fakes that return whatever the test last put into
 * device_answer and database_rows and count their calls. Results are checked twice where it
 * matters, in the returned Json and in the feature_flags table through stored_flag. The background
 * sync test relies on a running mark shared by all callers, so it must wait for each sync to end
 * before it returns.
 */
#include "core/onboarding/tenant_modules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/onboarding/desktop_modules.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

using Keys = std::vector<std::string>;

class TenantModulesTest : public testing_support::SettingsStoreTest {
 protected:
  // A failed query and a missing row both give nullopt, so comparing with a value fails on either.
  // The lookup goes by key alone and takes the first row, which holds as long as a test keeps one
  // row per key.
  std::optional<std::string> stored_flag(const std::string& key) {
    auto found = query_rows_json(state_.data_dir,
                                 "SELECT value FROM feature_flags WHERE key = ?1", {key});
    if (!found.ok() || found->empty()) return std::nullopt;
    return found->front()["value"].get<std::string>();
  }
  void store_flag(const std::string& key, const std::string& value) {
    // The counter makes the id of each row different, so one test can store several flags. Key and
    // value are bound exactly as given, which lets padded text reach the table.
    run("INSERT INTO feature_flags (id, tenant_id, key, value, updated_at) VALUES (?1, "
        "'local-tenant', ?2, ?3, 0)",
        {"flag-" + std::to_string(++flag_rows_), key, value});
  }
  // The lambdas hold this fixture by pointer and read the answers at call time, so a test may
  // change them between two resolves. The sources must not outlive the fixture, and the counters
  // add up over all sources made in one test.
  GovernanceSources counting_sources() {
    GovernanceSources sources;
    sources.fetch_device_self = [this](const ApiState&) {
      ++device_calls;
      return device_answer;
    };
    sources.query_governance_d1 = [this](const std::string&, const std::string& sql,
                                         const Json& params) -> Result<std::vector<Json>> {
      ++database_calls;
      last_sql = sql;
      last_params = params;
      return database_rows;
    };
    return sources;
  }

  int flag_rows_ = 0;
  // A success that holds no record, which is not the same as an error: with this answer the
  // resolve goes on to the database query.
  Result<std::optional<Json>> device_answer = std::optional<Json>{};
  Result<std::vector<Json>> database_rows = std::vector<Json>{};
  int device_calls = 0;
  int database_calls = 0;
  std::string last_sql;
  Json last_params;
};

TEST_F(TenantModulesTest, TheFirstReadStoresTheGivenDefaults) {
  Json defaults = desktop_feature_flags({"checkout"}, 1);
  // The defaults ask for settings to be off, yet both the returned flags and the stored row say
  // true: the settings module cannot be switched off this way.
  defaults["EnableSettings"] = false;
  Result<Json> flags = load_tenant_feature_flags(state_, 1, defaults);
  ASSERT_TRUE(flags.ok()) << flags.error().message;
  EXPECT_EQ((*flags)["EnableSettings"], true);
  EXPECT_EQ((*flags)["EnableInventory"], false);
  EXPECT_EQ(stored_flag("EnableCheckout"), "true");
  EXPECT_EQ(stored_flag("EnableSettings"), "true");
  // A module that was not chosen gets a row with "false" instead of no row.
  EXPECT_EQ(stored_flag("EnableInventory"), "false");
}

// The load still succeeds and returns the given defaults; only the storing is skipped. The table
// is read without a key filter, so a partial write would show as well.
TEST_F(TenantModulesTest, WithoutATenantsTableTheDefaultsAreNotStored) {
  run("DELETE FROM tenants");
  run("DROP TABLE tenants");
  Result<Json> flags = load_tenant_feature_flags(state_, 1, desktop_feature_flags({"checkout"}, 1));
  ASSERT_TRUE(flags.ok()) << flags.error().message;
  EXPECT_EQ((*flags)["EnableCheckout"], true);
  EXPECT_TRUE(rows("SELECT id FROM feature_flags").empty());
}

TEST_F(TenantModulesTest, StoredRowsOverlayTheIndustryDefaults) {
  // Padding and letter case do not count in a value: "  TRUE " reads as true, while "yes" in the
  // next row reads as false.
  store_flag("EnableAudit", "  TRUE ");
  store_flag("EnableRegisterSessions", "yes");
  // A stored false does not turn settings off; the result below is still true.
  store_flag("EnableSettings", "false");
  // Keys are trimmed before they are matched. The blank key of the next row trims to nothing and
  // is dropped, so neither spelling of it may appear in the result.
  store_flag("  EnableTableManagement  ", "true");
  store_flag("   ", "true");
  Json given = desktop_feature_flags({}, 1);  // not used once rows exist
  Result<Json> flags = load_tenant_feature_flags(state_, 1, given);
  ASSERT_TRUE(flags.ok()) << flags.error().message;
  EXPECT_EQ((*flags)["EnableAudit"], true);
  EXPECT_EQ((*flags)["EnableRegisterSessions"], false);
  EXPECT_EQ((*flags)["EnableSettings"], true);
  EXPECT_EQ((*flags)["EnableTableManagement"], true);
  EXPECT_EQ((*flags)["EnableCheckout"], true);  // retail default, no row
  EXPECT_EQ((*flags)["industry"], 1);
  EXPECT_FALSE(flags->contains("   "));
  EXPECT_FALSE(flags->contains(""));
}

// A row may hold a JSON array or text that parses to one. Keys are trimmed and lowercased, empty
// and non-text entries dropped, order and duplicates kept: ["A", 1, "b", "A"] gives a, b, a. An
// empty list gives nullopt just as unreadable input does, so callers cannot tell the two apart.
TEST(SelectedModules, FromAGovernanceRow) {
  struct Case {
    Json row;
    std::optional<Keys> modules;
  };
  const Case cases[] = {
      {{{"selected_modules", R"([" Checkout ",""])"}}, Keys{"checkout"}},
      {{{"selected_modules", Json::array({"A", 1, "b", "A"})}}, Keys{"a", "b", "a"}},
      {{{"selected_modules", "[]"}}, std::nullopt},
      {{{"selected_modules", Json::array()}}, std::nullopt},
      {{{"selected_modules", "checkout,inventory"}}, std::nullopt},
      {{{"selected_modules", R"({"a":1})"}}, std::nullopt},
      {{{"selected_modules", 5}}, std::nullopt},
      {{{"selected_modules", nullptr}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(selected_modules_from_row(c.row), c.modules) << c.row.dump();
}

// Unlike the row reader, this one splits text at commas, and it keeps the entries of a JSON text
// array as they are, so " Checkout " stays padded and capitalised. "[1,2]" holds no texts, so it
// falls back to the comma split and yields "[1" and "2]". A number is taken as its text, but a
// real JSON array gives nullopt.
TEST(SelectedModules, FromACloudTenantRecord) {
  struct Case {
    Json record;
    std::optional<Keys> modules;
  };
  const Case cases[] = {
      {{{"selectedModules", "checkout, ,inventory"}}, Keys{"checkout", "inventory"}},
      {{{"selectedModules", R"([" Checkout ","b"])"}}, Keys{" Checkout ", "b"}},
      {{{"selectedModules", "[1,2]"}}, Keys{"[1", "2]"}},
      {{{"selectedModules", 42}}, Keys{"42"}},
      {{{"selectedModules", "  "}}, std::nullopt},
      {{{"selectedModules", true}}, std::nullopt},
      {{{"selectedModules", Json::array({"a"})}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_modules_member(c.record), c.modules) << c.record.dump();
  }
}

TEST_F(TenantModulesTest, AGovernanceRowOfTheTillsIndustryIsStored) {
  struct Case {
    Json industry_code;
    bool applied;
  };
  const Case cases[] = {
      {5, false},                  // another industry's modules never apply
      {4.0, false},                // 4.0 reads as 4, not retail
      {4.5, true},                 // not a whole number: the till's own industry
      {"5", true},                 // not a number either
      {nullptr, true},
      {1, true},
  };
  for (const Case& c : cases) {
    // Clears what an earlier case stored, so an EnableCheckout row can only come from this case.
    run("DELETE FROM feature_flags");
    Json row = {{"industry_code", c.industry_code}, {"selected_modules", R"(["checkout"])"}};
    ModuleSyncResult result = apply_governance_modules_row(state_, row);
    // A row of another industry is a success without a value, not an error, so this must hold for
    // the refused cases too.
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->has_value(), c.applied) << row.dump();
    EXPECT_EQ(stored_flag("EnableCheckout").has_value(), c.applied) << row.dump();
  }
  EXPECT_EQ(stored_flag("EnableInventory"), "false");
  // The chosen modules lack register sessions, so an open session is no longer required.
  EXPECT_EQ(rows("SELECT value FROM tenant_settings WHERE key = 'session.requireOpenSession'")[0]
                ["value"],
            "false");

  // An empty list chooses nothing, so the defaults of industry 1 are applied. They overwrite the
  // rows of the last case: EnableInventory goes from "false" to "true".
  ModuleSyncResult defaults =
      apply_governance_modules_row(state_, {{"industry_code", 1}, {"selected_modules", "[]"}});
  ASSERT_TRUE(defaults.ok() && defaults->has_value());
  EXPECT_EQ((*defaults)->flags, desktop_feature_flags(default_module_keys(1), 1));
  EXPECT_EQ(stored_flag("EnableInventory"), "true");
}

TEST_F(TenantModulesTest, ResolveAsksTheCloudOnlyForARealTenant) {
  cloud_off();
  // The star opens the Result, so this checks for a success that carries no modules.
  EXPECT_FALSE(*resolve_tenant_modules(state_, counting_sources()));
  direct_database_only();
  EXPECT_FALSE(*resolve_tenant_modules(state_, counting_sources()));  // "local-tenant"
  // The counters cover both resolves above, so neither fake was asked.
  EXPECT_EQ(device_calls + database_calls, 0);

  use_tenant("tenant-1");
  // The tenant is real now, so the query is made, but no matching row means nothing is applied.
  database_rows = std::vector<Json>{};
  EXPECT_FALSE(*resolve_tenant_modules(state_, counting_sources()));
  EXPECT_EQ(last_params, Json::array({"tenant-1"}));
  EXPECT_NE(last_sql.find("FROM tenants WHERE id = ?1 AND is_active = 1"), std::string::npos);

  database_rows = std::vector<Json>{{{"industry_code", 1}, {"selected_modules", R"(["audit"])"}}};
  ModuleSyncResult applied = resolve_tenant_modules(state_, counting_sources());
  ASSERT_TRUE(applied.ok() && applied->has_value());
  EXPECT_EQ((*applied)->flags["EnableAudit"], true);

  // The device record wins over the database: audit is still in database_rows yet ends up false,
  // and the call count stays at the 2 queries of the resolves before.
  device_answer = std::optional<Json>{
      Json{{"tenant", {{"industry", 1}, {"selectedModules", Json::array({"reports"})}}}}};
  applied = resolve_tenant_modules(state_, counting_sources());
  ASSERT_TRUE(applied.ok() && applied->has_value());
  EXPECT_EQ((*applied)->flags["EnableReports"], true);
  EXPECT_EQ((*applied)->flags["EnableAudit"], false);
  EXPECT_EQ(database_calls, 2);

  // A failed device call is handed back with its own message and does not turn into an empty
  // answer.
  device_answer = fail("device call failed");
  EXPECT_EQ(resolve_tenant_modules(state_, counting_sources()).error().message,
            "device call failed");
}

// No sources are passed, so the built-in ones run. The message prefix shows that the request got
// as far as the database client.
TEST_F(TenantModulesTest, TheBuiltInDatabaseClientAsksTheConfiguredService) {
  use_tenant("tenant-1");
  direct_database_only();
  // The fixture's service address is a closed loopback port.
  ModuleSyncResult result = resolve_tenant_modules(state_);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.starts_with("Cloudflare D1 query failed: ")) << result.error().message;
}

// Waits for the running mark to clear; the sync threads of these tests end as soon as released.
void wait_until_sync_ends() {
  // The limit keeps a stuck sync from hanging the test run. Running out of time is not reported
  // here, so callers check the mark themselves afterwards.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (governance_feature_sync_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

TEST_F(TenantModulesTest, OneBackgroundSyncAtATime) {
  // Two promises fix the order: entered tells that the first sync is inside its body, and release
  // keeps it there while the second start is tried.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  ASSERT_TRUE(start_governance_feature_sync(state_, [&, released](const ApiState&) -> ModuleSyncResult {
    entered.set_value();
    released.wait();
    return std::optional<AppliedModules>{};
  }));
  entered.get_future().wait();
  EXPECT_TRUE(governance_feature_sync_running());

  // The refused body must not run later either, so the flag is checked only after the first sync
  // has ended. The bodies borrow locals of this test, which is another reason to wait before
  // returning.
  bool second_ran = false;
  EXPECT_FALSE(start_governance_feature_sync(state_, [&](const ApiState&) -> ModuleSyncResult {
    second_ran = true;
    return std::optional<AppliedModules>{};
  }));
  release.set_value();
  wait_until_sync_ends();
  EXPECT_FALSE(governance_feature_sync_running());
  EXPECT_FALSE(second_ran);

  // A failing sync clears the mark as well, and the next start runs.
  ASSERT_TRUE(start_governance_feature_sync(
      state_, [](const ApiState&) -> ModuleSyncResult { return fail("cloud unreachable"); }));
  wait_until_sync_ends();
  EXPECT_FALSE(governance_feature_sync_running());
}

}  // namespace
}  // namespace pos
