/*
 * Checks how module keys turn into feature flags, navigation sections and a vertical profile,
 * first as plain function calls and then through the local store and the settings handlers. Keys
 * come from default_module_keys or selected_module_keys, go into desktop_feature_flags, and the
 * resulting Json feeds build_vertical_profile or apply_register_session_policy. The store-backed
 * tests act first and then read feature_flags and tenant_settings with SQL, so they cover what was
 * written as well as what was answered. In the module choice tests the cloud link and the cloud
 * address are set before the handler runs, because those two decide whether a choice is refused or
 * kept on the till.
 */
#include "core/onboarding/desktop_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/api_runtime/auth_settings/feature_routes.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/tenant_modules.h"
#include "core/sync/sync_key.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

TEST(DesktopModules, FlagNamesIgnoreBlanksAndAsciiCase) {
  // This lookup trims and folds case, which is looser than selected_module_keys further down,
  // where " Register " is refused. An unknown key gives an empty result and no made-up flag name.
  EXPECT_EQ(module_flag_name(" Register "), "EnableRegisterSessions");
  EXPECT_EQ(module_flag_name("customers"), "EnableCustomerManagement");
  EXPECT_FALSE(module_flag_name("nope"));
}

TEST(DesktopModules, FlagsTurnOnTheKeysAndAlwaysSettings) {
  Json flags = desktop_feature_flags({"checkout", "unknown"}, 6);
  EXPECT_EQ(flags["industry"], 6);
  EXPECT_EQ(flags["EnableCheckout"], true);
  EXPECT_EQ(flags["EnableSettings"], true);
  EXPECT_EQ(flags["EnableInventory"], false);
  // The object holds "industry" plus 30 flags. Flags that are off are present as false, not left
  // out, and the unknown key adds no member. Adding a module flag changes this number.
  EXPECT_EQ(flags.size(), 31u);
}

TEST(DesktopModules, DefaultsPerIndustry) {
  // Code 0 and the unknown code 42 get the list of industry 1, so a till with no usable industry
  // still starts with working modules.
  EXPECT_EQ(default_module_keys(0), default_module_keys(1));
  EXPECT_EQ(default_module_keys(42), default_module_keys(1));
  EXPECT_EQ(default_module_keys(2)[2], "pharmacy");
  EXPECT_EQ(default_module_keys(99).size(), 11u);
  // A restaurant has its tables and kitchen display on from the start.
  Json restaurant = desktop_feature_flags(default_module_keys(4), 4);
  EXPECT_EQ(restaurant["EnableTableManagement"], true);
  EXPECT_EQ(restaurant["EnableKitchenDisplay"], true);
  // Industries 6 and 7 start without register sessions, while industry 1 starts with them. The
  // session policy tests below depend on this difference.
  for (int64_t code : {6, 7}) {
    Json flags = desktop_feature_flags(default_module_keys(code), code);
    EXPECT_EQ(flags["EnableRegisterSessions"], false) << code;
  }
}

class SaveDesktopModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = env_.scope_dir();
    testing_support::make_schema_store(state_.data_dir);
  }
  std::vector<Json> rows(const char* sql) {
    // The ASSERT macros only work in functions that return void, so a failed query records a
    // failure here and hands back an empty list.
    auto result = query_rows_json(state_.data_dir, sql, {});
    EXPECT_TRUE(result.ok());
    return result.ok() ? *result : std::vector<Json>{};
  }
  testing_support::TempStoreEnv env_;
  ApiState state_;
};

TEST_F(SaveDesktopModulesTest, WithoutADraftNothingIsStored) {
  // A missing draft counts as success and must not create the tenant row as a side effect.
  EXPECT_TRUE(save_desktop_modules(state_, std::nullopt).ok());
  EXPECT_TRUE(rows("SELECT id FROM tenants").empty());
}

TEST_F(SaveDesktopModulesTest, StoresTheDraftsModulesAndTheSessionPolicy) {
  DraftData draft;
  draft.industry = 6;
  // With module_keys unset, the defaults of industry 6 apply. They include invoicing but not
  // register sessions, which is why the policy read below is "false".
  EXPECT_TRUE(save_desktop_modules(state_, draft).ok());
  EXPECT_EQ(rows("SELECT id FROM tenants WHERE id = 'local-tenant'").size(), 1u);
  EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnableInvoicing'")[0]["value"], "true");
  // The flags object carries "industry" beside the Enable flags, but it is a number and not a
  // module switch, so it must not become a row.
  EXPECT_TRUE(rows("SELECT id FROM feature_flags WHERE key = 'industry'").empty());
  auto policy = rows("SELECT value FROM tenant_settings WHERE key = 'session.requireOpenSession'");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0]["value"], "false");

  // An explicit list replaces the defaults instead of adding to them. EnableInvoicing goes from
  // "true" to "false" on this second save because the new list leaves it out, so modules that are
  // turned off have to be written too.
  draft.module_keys = std::vector<std::string>{"register"};
  EXPECT_TRUE(save_desktop_modules(state_, draft).ok());
  EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnableInvoicing'")[0]["value"], "false");
  EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnableRegisterSessions'")[0]["value"], "true");
}

}  // namespace
}  // namespace pos

namespace pos {
namespace {

TEST(VerticalProfile, EveryIndustryNavigatesFromTheOverview) {
  for (int64_t code : {0, 1, 2, 3, 4, 5, 6, 7, 42, 99}) {
    Json sections = nav_sections_json(code);
    ASSERT_FALSE(sections.empty()) << code;
    EXPECT_EQ(sections[0], "overview") << code;
    // The opening section must be spelled "overview", and "dashboard" must not turn up at any
    // other position either.
    for (const Json& section : sections) EXPECT_NE(section, "dashboard") << code;
    // Sections and navigation keys have to match in number, so a key that yields no section, or
    // yields two, shows up here.
    EXPECT_EQ(sections.size(), navigation_module_keys(code).size()) << code;
  }
  EXPECT_EQ(navigation_module_keys(99), navigation_module_keys(1));
  EXPECT_EQ(navigation_module_keys(7)[2], "hospital-encounters");
  // The invoicing business keeps its billable items and their categories right after its invoices.
  const std::vector<std::string> invoicing = navigation_module_keys(6);
  // The range below runs to begin() + 4, so a shorter list has to stop the test before the
  // iterators pass the end. The comparison covers indexes 1 to 3.
  ASSERT_GE(invoicing.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(invoicing.begin() + 1, invoicing.begin() + 4),
            (std::vector<std::string>{"invoices", "inventory", "categories"}));
  Json flags = desktop_feature_flags(default_module_keys(6), 6);
  EXPECT_EQ(flags["EnableInventory"], true);
  EXPECT_EQ(flags["EnableCategories"], true);
}

TEST(VerticalProfile, RetailNamesRolesAndFlags) {
  Json flags = desktop_feature_flags(default_module_keys(1), 1);
  Json profile = build_vertical_profile(1, flags);
  EXPECT_EQ(profile["industryName"], "Retail");
  EXPECT_EQ(profile["label"], "Retail");
  EXPECT_EQ(profile["dashboardTitle"], "POS Dashboard");
  EXPECT_EQ(profile["receiptTemplate"], "retail");
  EXPECT_EQ(profile["defaultCurrency"], "PKR");
  EXPECT_EQ(profile["fiscalAdapterId"], "FBR");
  EXPECT_EQ(profile["roleLabels"],
            (Json{{"1", "Owner"}, {"2", "Manager"}, {"3", "Cashier"}, {"4", "Staff"}}));
  // The flags appear twice in a profile: whole under "features", and copied one by one to the top
  // level. Both places have to agree.
  EXPECT_EQ(profile["features"], flags);
  EXPECT_EQ(profile["EnableSettings"], true);
  EXPECT_EQ(profile["EnablePurchasing"], true);
  // Written in byte order, the copied flags come before every lower-case member.
  EXPECT_EQ(profile.dump().rfind(R"({"Enable)", 0), 0u);

  // The first argument decides the industry, so title and role labels follow 7 although the flags
  // say 1. A partial flags object is accepted, and its single flag still reaches the top level.
  Json hospital = build_vertical_profile(7, Json{{"industry", 1}, {"EnableAudit", true}});
  EXPECT_EQ(hospital["industry"], 7);  // the flags' own industry is not copied over it
  EXPECT_EQ(hospital["dashboardTitle"], "Hospital Operations");
  EXPECT_EQ(hospital["roleLabels"]["2"], "Hospital Administrator");
  EXPECT_EQ(hospital["EnableAudit"], true);
  // A null Json in place of the flags still gives a profile, and the unknown code takes the retail
  // names.
  EXPECT_EQ(build_vertical_profile(42, Json())["industryName"], "Retail");
}

TEST(SelectedModuleKeys, TrimsDropsRepeatsAndAddsSettings) {
  using Keys = std::vector<std::string>;
  // An empty keys member means the body must be refused with exactly this message. Otherwise the
  // list must match in content and order, and message is not looked at.
  struct Case {
    const char* body;
    int64_t industry;
    std::optional<Keys> keys;
    const char* message;
  };
  // One bad entry refuses the whole list, as with "checkout" followed by null. Keys are trimmed
  // but case counts: " sync " passes while " Register " does not. Support depends on the industry,
  // so "tables" fails for 1 and passes for 4. Blanks and repeats are dropped, and "settings" is
  // appended only when missing; if the caller sent it, it keeps its place.
  const Case cases[] = {
      {R"({})", 1, std::nullopt, "moduleKeys must be an array."},
      {R"({"moduleKeys":"register"})", 1, std::nullopt, "moduleKeys must be an array."},
      {R"([])", 1, std::nullopt, "moduleKeys must be an array."},
      {R"({"moduleKeys":[1]})", 1, std::nullopt, "Every module key must be a string."},
      {R"({"moduleKeys":["checkout",null]})", 1, std::nullopt, "Every module key must be a string."},
      {R"({"moduleKeys":[" Register "]})", 1, std::nullopt,
       "A module is not supported by this POS vertical."},
      {R"({"moduleKeys":["tables"]})", 1, std::nullopt,
       "A module is not supported by this POS vertical."},
      {R"({"moduleKeys":["tables"]})", 4, Keys{"tables", "settings"}, ""},
      {R"({"moduleKeys":["register","register",""]})", 1, Keys{"register", "settings"}, ""},
      {R"({"moduleKeys":[]})", 1, Keys{"settings"}, ""},
      {R"({"moduleKeys":[" sync ","settings","checkout"]})", 1, Keys{"sync", "settings", "checkout"},
       ""},
  };
  for (const Case& c : cases) {
    Result<Keys> keys = selected_module_keys(Json::parse(c.body), c.industry);
    if (c.keys) {
      ASSERT_TRUE(keys.ok()) << c.body << ": " << keys.error().message;
      EXPECT_EQ(*keys, *c.keys) << c.body;
    } else {
      ASSERT_FALSE(keys.ok()) << c.body;
      EXPECT_EQ(keys.error().message, c.message) << c.body;
    }
  }
}

class FeatureRoutesTest : public testing_support::SettingsStoreTest {
 protected:
  ApiResponse get_features(const std::string& refresh = "") {
    ApiRequest request{"GET", "/api/settings/features", {}, ""};
    // An empty argument leaves the parameter out of the query altogether, which is not the same as
    // sending it blank.
    if (!refresh.empty()) request.query["refresh"] = refresh;
    return get_feature_settings(state_, request, RouteArgs{});
  }
  ApiResponse put_modules(const std::string& body) {
    return update_enabled_modules(state_, ApiRequest{"PUT", "/api/settings/modules", {}, body},
                                  RouteArgs{});
  }
  // The till holds its tenant's onboarding key: the cloud decides its modules.
  void link_to_cloud() {
    ASSERT_TRUE(store_onboarding_key(state_.data_dir, "local-tenant", "onboarding-key-" + std::string(30, 'q')).ok());
  }
  // Every stored flag and setting, to see that a refused change touched neither.
  std::vector<Json> stored_state() {
    // Sorting by key lets two snapshots be compared directly. Including updated_at also exposes a
    // write that stored the same value again.
    std::vector<Json> all = rows("SELECT key, value, updated_at FROM feature_flags ORDER BY key");
    for (Json& row : rows("SELECT key, value, updated_at FROM tenant_settings ORDER BY key")) {
      all.push_back(row);
    }
    return all;
  }
  static Json body_of(const ApiResponse& response) { return Json::parse(response.body); }
};

TEST_F(FeatureRoutesTest, TheFirstReadStoresTheIndustryDefaults) {
  ApiResponse response = get_features();
  ASSERT_EQ(response.status, 200) << response.body;
  Json profile = body_of(response);
  EXPECT_EQ(profile["industry"], 1);
  EXPECT_EQ(profile["navSections"][0], "overview");
  EXPECT_EQ(profile["EnableRegisterSessions"], true);
  EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnablePurchasing'")[0]["value"],
            "true");
  EXPECT_TRUE(register_sessions_enabled(state_));
}

TEST_F(FeatureRoutesTest, InvoicingWorksWithoutRegisterSessions) {
  // The industry has to be set before the first read, because that read stores the defaults.
  use_industry(6, "invoicing");
  Json profile = body_of(get_features());
  EXPECT_EQ(profile["EnableRegisterSessions"], false);
  EXPECT_EQ(profile["features"]["EnableRegisterSessions"], false);
  EXPECT_EQ(profile["industryName"], "Invoicing");
  EXPECT_FALSE(register_sessions_enabled(state_));
}

TEST_F(FeatureRoutesTest, StoredFlagsDecideRegisterSessions) {
  // The row is in place before the first read. Industry 1 would default to true, so "false" in
  // both checks shows that a stored flag beats the default and that reading does not overwrite it.
  run("INSERT INTO feature_flags (id, tenant_id, key, value, updated_at) VALUES ('f1', "
      "'local-tenant', 'EnableRegisterSessions', 'false', 0)");
  EXPECT_FALSE(register_sessions_enabled(state_));
  EXPECT_EQ(body_of(get_features())["EnableRegisterSessions"], false);
}

TEST_F(FeatureRoutesTest, AFailedGovernanceRefreshStillAnswers) {
  use_tenant("tenant-1");
  direct_database_only();
  ApiResponse response = get_features("governance");
  EXPECT_EQ(response.status, 200) << response.body;
  // The background sync the answer started must not outlive this test's store.
  while (governance_feature_sync_running()) std::this_thread::yield();
}

TEST_F(FeatureRoutesTest, RefusedModuleChoicesStoreNothing) {
  ASSERT_EQ(get_features().status, 200);
  // Industry 1 has register sessions on by default, so turning the policy off makes the stored
  // state differ from the defaults. A refused change that rewrote them would then be noticed.
  ASSERT_TRUE(apply_register_session_policy(state_, Json{{"EnableRegisterSessions", false}}).ok());
  link_to_cloud();
  // No server is expected to listen at this loopback address, so the cloud call fails.
  cloud_env_.set("POS_API_URL", "http://127.0.0.1:9/api/retail");
  std::vector<Json> before = stored_state();
  struct Case {
    const char* body;
    uint16_t status;
    const char* code;
  };
  // The first four bodies get 400 even though the cloud cannot be reached, so bad input is
  // reported as such and not as a sync problem. The last two are well formed and end in 502. An
  // empty list is among them, since choosing no modules is a valid choice.
  const Case cases[] = {
      {"{", 400, "invalid_json"},
      {"{}", 400, "invalid_modules"},
      {R"({"moduleKeys":[1]})", 400, "invalid_modules"},
      {R"({"moduleKeys":[" Register "]})", 400, "invalid_modules"},
      {R"({"moduleKeys":["checkout","register"]})", 502, "module_sync_failed"},
      {R"({"moduleKeys":[]})", 502, "module_sync_failed"},
  };
  for (const Case& c : cases) {
    ApiResponse response = put_modules(c.body);
    EXPECT_EQ(response.status, c.status) << c.body << " " << response.body;
    EXPECT_EQ(body_of(response)["error"], c.code) << c.body;
  }
  EXPECT_EQ(stored_state(), before);
}

TEST_F(FeatureRoutesTest, WithoutACloudAddressALinkedTillsChoiceCannotBeSent) {
  link_to_cloud();
  cloud_env_.unset("POS_API_URL");
  ApiResponse response = put_modules(R"({"moduleKeys":["checkout"]})");
  // A missing address gives 503, while an address that cannot be reached gives 502 in the test
  // above. A linked till gets an error in both cases, and the choice is not simply kept on the
  // till.
  EXPECT_EQ(response.status, 503) << response.body;
  EXPECT_EQ(body_of(response)["error"], "sync_unavailable");
  EXPECT_EQ(body_of(response)["message"], "POS API URL is not configured");
}

// A tenant made on this till and never linked: with no cloud at all, or one that cannot be
// reached, the choice is stored here and kept for the cloud.
TEST_F(FeatureRoutesTest, AnUnlinkedTillStoresItsChoiceWithOrWithoutACloudAddress) {
  // The first round has no address and the second has one that cannot be reached. The second body
  // adds "audit", so EnableAudit must go from false to true, and the second answer cannot pass on
  // flags left over from the first.
  for (const char* url : {"", "http://127.0.0.1:9/api/retail"}) {
    if (*url == '\0') {
      cloud_env_.unset("POS_API_URL");
    } else {
      cloud_env_.set("POS_API_URL", url);
    }
    ApiResponse response = put_modules(*url == '\0' ? R"({"moduleKeys":["checkout"]})" : R"({"moduleKeys":["checkout","audit"]})");
    ASSERT_EQ(response.status, 200) << url << " " << response.body;
    EXPECT_EQ(body_of(response)["EnableCheckout"], true);
    EXPECT_EQ(body_of(response)["EnableAudit"], *url != '\0') << url;
    EXPECT_EQ(rows("SELECT value FROM feature_flags WHERE key = 'EnableInventory'")[0]["value"], "false");
    EXPECT_TRUE(std::filesystem::exists(state_.data_dir / "modules-pending-cloud.json")) << url;
  }
}

TEST_F(FeatureRoutesTest, AnEmptyChoiceTurnsRegisterSessionsOff) {
  Result<std::vector<std::string>> keys =
      selected_module_keys(Json{{"moduleKeys", Json::array()}}, 1);
  ASSERT_TRUE(keys.ok());
  Json flags = desktop_feature_flags(*keys, 1);
  for (const auto& [name, value] : flags.items()) {
    if (name != "industry") {
      // Only EnableSettings may be true. "industry" is skipped because it holds a number, not a
      // switch.
      EXPECT_EQ(value, name == "EnableSettings") << name;
    }
  }
  // With EnableRegisterSessions false in these flags, the policy must be written as "false", so
  // that a till without registers does not demand an open session.
  ASSERT_TRUE(apply_register_session_policy(state_, flags).ok());
  EXPECT_EQ(rows("SELECT value FROM tenant_settings WHERE key = 'session.requireOpenSession'")[0]
                ["value"],
            "false");
}

}  // namespace
}  // namespace pos
