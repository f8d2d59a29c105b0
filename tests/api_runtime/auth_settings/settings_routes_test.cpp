/*
 * Calls the settings read handler as a plain function on a fresh temporary store and checks the
 * JSON it answers. The tests put rows in with SQL, read them back through the handler or the
 * loaders, and compare both the answer and what the store holds afterwards, because a read can
 * create or correct the register's row. The fixture's state carries the data folder and industry
 * code through these steps. Switching the industry replaces the store, so rows must be seeded
 * after the switch, not before it.
 */
#include "core/api_runtime/auth_settings/settings_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/desktop_settings.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/desktop_fbr/fiscal_endpoints.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

// Makes an owning string, so that an endpoint constant can be compared with a Json value or have a
// "/" appended.
std::string text(std::string_view view) { return std::string(view); }

class SettingsRoutesTest : public testing_support::SettingsStoreTest {
 protected:
  void SetUp() override {
    // The base goes first: it points POS_CLOUD_ORIGIN at a closed port and would overwrite the
    // "off" set next.
    SettingsStoreTest::SetUp();
    cloud_off();
  }
  // An empty id leaves the query parameter out altogether, which is how a test asks for the
  // default register.
  ApiResponse get(const std::string& register_id = "") {
    ApiRequest request{"GET", "/api/settings", {}, ""};
    if (!register_id.empty()) request.query["registerId"] = register_id;
    return get_settings(state_, request, RouteArgs{});
  }
  // A wrong status is recorded without stopping the test; the body is then still parsed, and one
  // that is not JSON throws and fails the test there.
  Json get_ok(const std::string& register_id) {
    ApiResponse response = get(register_id);
    EXPECT_EQ(response.status, 200) << response.body;
    return Json::parse(response.body);
  }
  // A register row holding `literal` (fixed SQL of this test) in `column`, defaults elsewhere.
  void seed_register(const std::string& register_id, const std::string& column,
                     const std::string& literal) {
    // The column name and the literal are spliced into the SQL because a name cannot be bound and
    // `run` takes its parameters as strings. The literal keeps its own SQL kind this way: 6.5 is a
    // number and 'six' is text.
    run("INSERT INTO hardware_configs (id, tenant_id, register_id, created_at, " + column +
            ") VALUES (?1, 'local-tenant', ?2, 0, " + literal + ")",
        {"hc-" + register_id, register_id});
  }
  // A plain insert, for a key not yet stored; a test that changes a seeded value runs an UPDATE
  // instead.
  void seed_setting(const std::string& key, const std::string& value, int64_t at = 1000,
                    const std::string& source = "owner") {
    run("INSERT INTO tenant_settings (id, tenant_id, key, value, updated_at, updated_source) "
        "VALUES (?1, 'local-tenant', ?2, ?3, ?4, ?5)",
        {"ts-" + key, key, value, std::to_string(at), source});
  }
};

TEST_F(SettingsRoutesTest, TheFirstGetCreatesTheRowAndTheSecondKeepsIt) {
  Json first = get_ok("R1");
  // The id and creation time identify the row, so comparing them after the second read shows that
  // it was neither replaced nor rewritten.
  std::vector<Json> created =
      rows("SELECT id, created_at, register_id FROM hardware_configs WHERE register_id = 'R1'");
  ASSERT_EQ(created.size(), 1u);
  Json second = get_ok("R1");
  // This query has no WHERE, so it also shows that the second read added no row for another
  // register.
  EXPECT_EQ(rows("SELECT id, created_at, register_id FROM hardware_configs"), created);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first["registerId"], "R1");
  EXPECT_EQ(first["revenueAuthority"], 1);
  EXPECT_EQ(first["fbr"]["mode"], "LocalIms");
  EXPECT_EQ(first["fbr"]["cloudProductionUrl"], text(kFbrProductionEndpoint));
  EXPECT_EQ(first["tax"]["mode"], "per_product");

  // Without a register id the answer is the document of the till's default register.
  EXPECT_EQ(get_ok("")["registerId"], "local-register-main");
  EXPECT_EQ(rows("SELECT id FROM hardware_configs WHERE register_id = 'local-register-main'").size(),
            1u);
}

// A value that does not fit its member falls back to the default instead of failing the read. For
// the barcode length, 6.0 is taken as 6, while 6.5 and 'six' both give 4. Text is trimmed, so '
// usd ' gives "usd", and blank text gives "PKR".
TEST_F(SettingsRoutesTest, StoredColumnValuesLoadByTheirKind) {
  struct Case {
    const char* column;
    const char* literal;
    const char* section;
    const char* member;
    const char* expected;
  };
  // `expected` is JSON text compared with dump(), so the number's kind counts too: "1.0" would not
  // match an integer 1. The 'inf' case expects null because JSON has no form for an infinite
  // number.
  const Case cases[] = {
      {"barcode_min_length", "6.5", "hardware", "barcodeMinLength", "4"},
      {"barcode_min_length", "6.0", "hardware", "barcodeMinLength", "6"},
      {"barcode_min_length", "'six'", "hardware", "barcodeMinLength", "4"},
      {"fbr_pos_fee_amount", "2.5", "fbr", "posFeeAmount", "2.5"},
      {"fbr_pos_fee_amount", "'abc'", "fbr", "posFeeAmount", "1.0"},
      {"fbr_pos_fee_amount", "'inf'", "fbr", "posFeeAmount", "null"},
      {"default_currency", "' usd '", nullptr, "defaultCurrency", R"("usd")"},
      {"default_currency", "'  '", nullptr, "defaultCurrency", R"("PKR")"},
      {"restaurant_default_order_type", "3", "restaurant", "defaultOrderType", R"("dine-in")"},
  };
  // Each case gets its own register, kind-0, kind-1 and so on, since the rows of earlier cases
  // stay in the store.
  int n = 0;
  for (const Case& c : cases) {
    std::string register_id = "kind-" + std::to_string(n++);
    seed_register(register_id, c.column, c.literal);
    Json settings = get_ok(register_id);
    // A null section means that the member sits at the top level of the document, as
    // defaultCurrency does.
    const Json& holder = c.section ? settings[c.section] : settings;
    EXPECT_EQ(holder[c.member].dump(), c.expected) << c.column << " = " << c.literal;
  }
}

TEST_F(SettingsRoutesTest, TheTokenIsMaskedForTheScreenOnly) {
  // The spaces around the stored token are there to show that loading trims it: the unmasked load
  // below gives "tok".
  seed_register("tok", "fbr_cloud_token", "' tok '");
  Json masked = get_ok("tok");
  EXPECT_EQ(masked["fbr"]["cloudToken"], "********");
  EXPECT_EQ(masked["fbr"]["cloudTokenConfigured"], true);
  // The last argument turns masking off. The token then comes out as it is, and
  // cloudTokenConfigured stays false, since that flag goes with the masked form.
  Result<Json> unmasked = load_pos_settings(state_, "tok", false);
  ASSERT_TRUE(unmasked.ok()) << unmasked.error().message;
  EXPECT_EQ((*unmasked)["fbr"]["cloudToken"], "tok");
  EXPECT_EQ((*unmasked)["fbr"]["cloudTokenConfigured"], false);

  // A stored value equal to the mask itself counts as no token, so the flag is false although the
  // screen still shows the mask.
  seed_register("mask", "fbr_cloud_token", "'********'");
  Json stored_mask = get_ok("mask");
  EXPECT_EQ(stored_mask["fbr"]["cloudToken"], "********");
  EXPECT_EQ(stored_mask["fbr"]["cloudTokenConfigured"], false);
}

TEST_F(SettingsRoutesTest, RestaurantRowsAndDefaults) {
  use_industry(4, "restaurant");
  cloud_off();
  Json fresh = get_ok("new");
  // The read above created this row, already holding the restaurant default of 2.
  EXPECT_EQ(rows("SELECT restaurant_default_order_type FROM hardware_configs WHERE register_id = "
                 "'new'")[0]["restaurantDefaultOrderType"],
            2);
  EXPECT_EQ(fresh["restaurant"].dump(),
            R"({"defaultOrderType":2,"deliveryChargeAmount":0.0,"menuTileShowPriceWithTax":true,)"
            R"("serviceChargeAmount":0.0})");

  // Both rows hold 1 and differ only in updated_at. A row without it was not saved by anyone, so
  // its 1 is taken for an old default and becomes 2; the row with updated_at 5 keeps its 1 as a
  // choice.
  seed_register("untouched", "restaurant_default_order_type", "1");
  seed_register("chosen", "restaurant_default_order_type", "1");
  run("UPDATE hardware_configs SET updated_at = 5 WHERE register_id = 'chosen'");
  EXPECT_EQ(get_ok("untouched")["restaurant"]["defaultOrderType"], 2);
  EXPECT_EQ(get_ok("chosen")["restaurant"]["defaultOrderType"], 1);
  // The correction is written back to the store by the read, not just shown in the answer.
  EXPECT_EQ(rows("SELECT register_id, restaurant_default_order_type FROM hardware_configs WHERE "
                 "register_id IN ('untouched', 'chosen') ORDER BY register_id"),
            (std::vector<Json>{{{"registerId", "chosen"}, {"restaurantDefaultOrderType", 1}},
                               {{"registerId", "untouched"}, {"restaurantDefaultOrderType", 2}}}));

  // The value of the percent column comes out unchanged as serviceChargeAmount: 12.5 stays 12.5.
  seed_register("charged", "restaurant_service_charge_percent", "12.5");
  EXPECT_EQ(get_ok("charged")["restaurant"]["serviceChargeAmount"].dump(), "12.5");
}

TEST_F(SettingsRoutesTest, TheEndpointsFollowTheTenantsAuthority) {
  run("UPDATE tenants SET revenue_authority = 3 WHERE id = 'local-tenant'");
  Json srb = get_ok("srb");
  EXPECT_EQ(srb["revenueAuthority"], 3);
  EXPECT_EQ(srb["fbr"]["cloudSandboxUrl"], text(kSrbSandboxEndpoint));
  EXPECT_EQ(srb["fbr"]["cloudProductionUrl"], text(kSrbProductionEndpoint));
  EXPECT_EQ(srb["fbr"]["localBaseUrl"], "http://localhost:8524");
  // The row keeps what it holds; only the answer follows the authority.
  EXPECT_EQ(rows("SELECT fbr_cloud_production_url FROM hardware_configs WHERE register_id = "
                 "'srb'")[0]["fbrCloudProductionUrl"],
            text(kFbrProductionEndpoint));

  seed_register("custom", "fbr_cloud_sandbox_url", "'https://mine.example/PostData'");
  // The standard FBR address with a trailing slash still counts as the standard one, so the answer
  // swaps it for the SRB address. The sandbox address seeded above matches no standard one and is
  // kept.
  run("UPDATE hardware_configs SET fbr_cloud_production_url = ?1 WHERE register_id = 'custom'",
      {text(kFbrProductionEndpoint) + "/"});
  Json custom = get_ok("custom");
  EXPECT_EQ(custom["fbr"]["cloudSandboxUrl"], "https://mine.example/PostData");
  EXPECT_EQ(custom["fbr"]["cloudProductionUrl"], text(kSrbProductionEndpoint));

  // The onboarding draft's authority comes before the tenant row's.
  OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
  // Authority 4 in the draft competes with the 3 that the tenant row still holds.
  document.draft->revenue_authority = 4;
  ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());
  // The same register is read again with its row untouched, so the new addresses come from the
  // authority alone: the local base URL moves from port 8524 to port 3000.
  Json kpra = get_ok("srb");
  EXPECT_EQ(kpra["revenueAuthority"], 4);
  EXPECT_EQ(kpra["fbr"]["localBaseUrl"], "http://localhost:3000");
  EXPECT_EQ(kpra["fbr"]["cloudProductionUrl"], text(kKpraEndpoint));
}

TEST_F(SettingsRoutesTest, DesktopSectionsFromTheTenantSettings) {
  // Nothing is stored yet, so these are the built-in values; rateProvenance is null because no
  // rate row exists.
  Json defaults = get_ok("R");
  EXPECT_EQ(defaults["tax"].dump(), R"({"mode":"per_product","rateProvenance":null,"universalRate":0.0})");
  EXPECT_EQ(defaults["session"].dump(), R"({"closeVarianceThreshold":500.0,"requireOpenSession":true})");
  EXPECT_EQ(defaults["branding"].dump(),
            R"({"receiptFooterText":"","receiptHeaderText":"","receiptLogoDataUrl":""})");
  EXPECT_EQ(defaults["pricing"].dump(), R"({"allowPriceOverride":false,"useLastUsedPrice":false})");

  // The rate "abc" cannot be read and gives 0.0, yet the row's time and source are still reported
  // as the provenance.
  seed_setting("tax.universalRate", "abc", 1700000000123, "governance");
  seed_setting("tax.mode", "universal_override");
  seed_setting("session.closeVarianceThreshold", "abc");
  // A stored switch is true just for the exact text "true". "yes" therefore gives false even
  // though the default is true, and "TRUE" below gives false as well.
  seed_setting("session.requireOpenSession", "yes");
  seed_setting("branding.receiptHeaderText", " Hello ");
  seed_setting("pricing.useLastUsedPrice", "true");
  seed_setting("pricing.allowPriceOverride", "TRUE");
  // A setting outside the desktop sections, seeded to show at the end that it does not reach the
  // answer.
  seed_setting("lan.enabled", "true");
  DesktopSettings loaded = load_desktop_settings(state_);
  EXPECT_EQ(loaded.tax.dump(),
            R"({"mode":"universal_override","rateProvenance":{"updatedAt":1700000000123,)"
            R"("updatedBy":null,"updatedSource":"governance"},"universalRate":0.0})");
  EXPECT_EQ(loaded.session.dump(), R"({"closeVarianceThreshold":500.0,"requireOpenSession":false})");
  EXPECT_EQ(loaded.branding["receiptHeaderText"], " Hello ");
  EXPECT_EQ(loaded.pricing.dump(), R"({"allowPriceOverride":false,"useLastUsedPrice":true})");

  run("UPDATE tenant_settings SET value = '0.17' WHERE key = 'tax.universalRate'");
  // Unlike "abc", which falls back to 500.0, "inf" is read as a number and leaves the answer as
  // null.
  run("UPDATE tenant_settings SET value = 'inf' WHERE key = 'session.closeVarianceThreshold'");
  run("UPDATE tenant_settings SET value = 'true' WHERE key = 'session.requireOpenSession'");
  Json answer = get_ok("R");
  EXPECT_EQ(answer["tax"]["universalRate"], 0.17);
  EXPECT_TRUE(answer["session"]["closeVarianceThreshold"].is_null());
  EXPECT_EQ(answer["session"]["requireOpenSession"], true);
  EXPECT_FALSE(answer.contains("lan"));
}

TEST_F(SettingsRoutesTest, InvoicingNeverRequiresAnOpenSession) {
  use_industry(6, "invoicing");
  cloud_off();
  // First without a stored value, then with a stored "true": the industry decides in both cases.
  EXPECT_EQ(load_desktop_settings(state_).session["requireOpenSession"], false);
  seed_setting("session.requireOpenSession", "true");
  EXPECT_EQ(get_ok("R")["session"]["requireOpenSession"], false);
}

TEST_F(SettingsRoutesTest, AStoreWithoutTheRowTableAnswers500) {
  run("DROP TABLE hardware_configs");
  ApiResponse response = get("R");
  EXPECT_EQ(response.status, 500);
  Json error = Json::parse(response.body);
  EXPECT_EQ(error["error"], "desktop_settings_read_failed");
  // The store's own message is passed on to the caller, so the text names the missing table.
  EXPECT_NE(error["message"].get<std::string>().find("no such table: hardware_configs"),
            std::string::npos)
      << response.body;
}

// A tenant the till was pointed at (a local draft may name any) without a row: the store refuses
// the register's row, which is the caller's doing, not the till's failure.
TEST_F(SettingsRoutesTest, ATenantWithoutItsRowAnswers400) {
  // Reading a register inserts its row when there is none, and that insert needs the tenant's row
  // to refer to. The error code is the same as for a dropped table; the status tells the two
  // apart.
  use_tenant("no-such-tenant", false);
  ApiResponse response = get("R");
  EXPECT_EQ(response.status, 400) << response.body;
  Json error = Json::parse(response.body);
  EXPECT_EQ(error["error"], "desktop_settings_read_failed");
  EXPECT_EQ(error["message"], "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace pos
