/*
 * Checks how the stored settings and the tenant's revenue authority become a configuration for
 * submitting fiscal invoices. Loose JSON values are first read as flags and texts; resolution then
 * combines them with the authority and the FBR_BEARER_TOKEN variable, and gives either a full
 * configuration or nothing. A companion function explains the result in one line without showing
 * the token. Further tests cover the steps around that: filling in endpoints when the authority
 * changes, keeping the stored token when a mask is sent back, and finding the authority in the
 * saved draft or the tenants table. Since the environment can supply a token, the resolution tests
 * clear that variable first.
 */
#include "core/desktop_fbr/fiscal_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/local_db/onboarding_state.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"
#include "tests/support/scoped_env.h"

namespace pos {
namespace {

using testing_support::ScopedEnv;

// Short names for the tables below. The numbers behind them show up in settings and problem lines:
// FBR is 1, SRB is 3, KPRA is 4 and PRA is 5.
constexpr RevenueAuthority kFbr = RevenueAuthority::fbr;
constexpr RevenueAuthority kBra = RevenueAuthority::bra;
constexpr RevenueAuthority kSrb = RevenueAuthority::srb;
constexpr RevenueAuthority kKpra = RevenueAuthority::kpra;
constexpr RevenueAuthority kPra = RevenueAuthority::pra;

// Makes an owned string from an endpoint constant, so it can be joined with + and stored in the
// expected values.
std::string text(std::string_view view) { return std::string(view); }

// Settings whose `fbr` block is an enabled cloud configuration with `changes` merged in; a null
// member of `changes` removes that key.
Json settings_with(const Json& changes) {
  // This base resolves by itself for each authority used here, so a case that gives nothing does
  // so because of its own change.
  Json block = {{"enabled", true}, {"posId", "P1"}, {"mode", "Cloud"}, {"cloudToken", "tok-123"}};
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it->is_null()) {
      block.erase(it.key());
    } else {
      block[it.key()] = *it;
    }
  }
  return Json{{"fbr", block}};
}

// Holds the environment override for the length of one test. Tests that read no token use plain
// TEST instead.
class FiscalConfigTest : public ::testing::Test {
 protected:
  // A token set on the machine running the tests would stand in for the masked ones, and the cases
  // that expect no configuration would fail.
  void SetUp() override { env_.unset("FBR_BEARER_TOKEN"); }
  ScopedEnv env_;
};

TEST(FiscalSettingReadersTest, FlagsAndTexts) {
  struct FlagCase {
    const char* value;  // JSON; nullptr for a missing key
    std::optional<bool> expected;
  };
  // Texts are trimmed and compared without case, but only yes, no, true, false, 1 and 0 count, so
  // "on" and "y" give nothing. Any nonzero integer is true, including -4; numbers with a decimal
  // point are not flags, even 1.0. The last number is 2^64 - 1, which does not fit a signed 64-bit
  // integer and gives nothing.
  const FlagCase flags[] = {
      {R"("Yes ")", true}, {"1", true},          {"true", true},       {R"(" TRUE")", true},
      {R"("0")", false},   {R"("no")", false},   {"0", false},         {"false", false},
      {R"("on")", {}},     {R"("off")", {}},     {R"("y")", {}},       {"2.0", {}},
      {"1.0", {}},         {"-4", true},         {"null", {}},         {"[true]", {}},
      {"18446744073709551615", {}},              {nullptr, {}},
  };
  for (const FlagCase& c : flags) {
    // A null pointer leaves the key out altogether, which is a different input from the JSON value
    // null in the table.
    Json block = c.value ? Json{{"v", Json::parse(c.value)}} : Json::object();
    EXPECT_EQ(fiscal_setting_flag(block, "v"), c.expected) << (c.value ? c.value : "missing");
  }

  struct TextCase {
    const char* value;
    std::optional<std::string> expected;
  };
  // Numbers and booleans are accepted as text and keep their JSON spelling, so 1234.0 does not
  // become 1234. Strings are trimmed, and a blank one counts as missing.
  const TextCase texts[] = {
      {"123456", "123456"}, {R"("  P-1 ")", "P-1"}, {R"("   ")", {}},      {"true", "true"},
      {"false", "false"},   {"12.5", "12.5"},      {"1234.0", "1234.0"}, {"-3", "-3"},
      {"null", {}},         {"{}", {}},            {"[]", {}},
  };
  for (const TextCase& c : texts) {
    EXPECT_EQ(fiscal_setting_text(Json{{"v", Json::parse(c.value)}}, "v"), c.expected) << c.value;
  }
  EXPECT_EQ(fiscal_setting_text(Json::object(), "v"), std::nullopt);
  // A block that is not an object reads as having no such key.
  EXPECT_EQ(fiscal_setting_flag(Json::array(), "v"), std::nullopt);
}

// Each case changes the base block in one respect and names the URL it should post to. No URL
// means that resolution must refuse and return nothing.
TEST_F(FiscalConfigTest, ResolutionTable) {
  const std::string fbr_production = text(kFbrProductionEndpoint);
  struct Case {
    const char* name;
    Json changes;
    RevenueAuthority authority;
    std::optional<std::string> post_url;  // nothing: no configuration
  };
  // The sandbox is chosen by cloudUseSandbox alone; a mode of SANDBOX still posts to production. A
  // masked token counts as none, which stops every listed authority but KPRA. A custom URL gets
  // api/Live/PostData added unless it already ends in PostData, with or without a slash, while
  // KPRA uses its URL as written. A built-in endpoint of another authority is replaced by the
  // right one, but only on an exact match: one extra slash makes it custom. Local mode joins base
  // and path with exactly one slash and needs no token.
  const std::vector<Case> cases = {
      {"enabled Yes", {{"enabled", "Yes "}}, kFbr, fbr_production},
      {"enabled 1", {{"enabled", 1}}, kFbr, fbr_production},
      {"enabled on", {{"enabled", "on"}}, kFbr, std::nullopt},
      {"enabled 2.0", {{"enabled", 2.0}}, kFbr, std::nullopt},
      {"enabled missing", {{"enabled", nullptr}}, kFbr, std::nullopt},
      {"blank posId", {{"posId", "   "}}, kFbr, std::nullopt},
      {"mode SANDBOX posts to production", {{"mode", "SANDBOX"}}, kFbr, fbr_production},
      {"mode SANDBOX with the sandbox chosen",
       {{"mode", "SANDBOX"}, {"cloudUseSandbox", "yes"}}, kFbr, text(kFbrSandboxEndpoint)},
      {"missing mode is cloud", {{"mode", nullptr}}, kFbr, fbr_production},
      {"masked token FBR", {{"cloudToken", "********"}}, kFbr, std::nullopt},
      {"masked token BRA", {{"cloudToken", "********"}}, kBra, std::nullopt},
      {"masked token SRB", {{"cloudToken", "********"}}, kSrb, std::nullopt},
      {"masked token PRA", {{"cloudToken", "********"}}, kPra, std::nullopt},
      {"masked token KPRA", {{"cloudToken", "********"}}, kKpra, text(kKpraEndpoint)},
      {"IMS defaults for BRA", {{"cloudUseSandbox", true}}, kBra, text(kImsSandboxEndpoint)},
      {"IMS defaults for PRA", {}, kPra, text(kImsProductionEndpoint)},
      {"SRB defaults", {}, kSrb, text(kSrbProductionEndpoint)},
      {"custom URL without PostData", {{"cloudProductionUrl", "https://tax.example/fiscal/"}},
       kFbr, "https://tax.example/fiscal/api/Live/PostData"},
      {"custom URL ending in PostData and /",
       {{"cloudProductionUrl", "https://tax.example/v2/PostData/"}}, kFbr,
       "https://tax.example/v2/PostData/"},
      {"KPRA custom URL as written", {{"cloudProductionUrl", "https://kp.example/x/"}}, kKpra,
       "https://kp.example/x/"},
      {"a known endpoint of another authority is replaced",
       {{"cloudProductionUrl", text(kSrbProductionEndpoint)}}, kFbr, fbr_production},
      {"the known endpoint with a / is custom",
       {{"cloudProductionUrl", fbr_production + "/"}}, kFbr, fbr_production + "/"},
      {"local mode defaults", {{"mode", "LocalIms"}, {"cloudToken", ""}}, kFbr,
       "http://localhost:8524/api/IMSFiscal/GetInvoiceNumberByModel"},
      {"local base with / and a path without one",
       {{"mode", "local"}, {"localBaseUrl", "http://localhost:8524/"}, {"localInvoicePath", "api/x"}},
       kFbr, "http://localhost:8524/api/x"},
      {"KPRA local defaults", {{"mode", "LocalIms"}}, kKpra, "http://localhost:3000/api/invoice"},
      {"authority 7 behaves as FBR", {}, RevenueAuthority{7}, fbr_production},
  };
  for (const Case& c : cases) {
    std::optional<FiscalSubmissionConfig> config =
        resolve_fiscal_config(settings_with(c.changes), c.authority);
    // Stops at the first mismatch, so the dereferences below only happen when both sides hold a
    // value.
    ASSERT_EQ(config.has_value(), c.post_url.has_value()) << c.name;
    if (!config) continue;
    EXPECT_EQ(config->post_url, *c.post_url) << c.name;
    // An unlisted authority such as 7 is kept in the configuration even though it gets FBR's
    // endpoints.
    EXPECT_EQ(config->revenue_authority, c.authority) << c.name;
    EXPECT_EQ(config->pos_id, "P1") << c.name;
  }

  // Settings may hold the POS id as a number; it comes out as the text "123456".
  auto numeric_pos_id = resolve_fiscal_config(settings_with({{"posId", 123456}}), kFbr);
  ASSERT_TRUE(numeric_pos_id);
  EXPECT_EQ(numeric_pos_id->pos_id, "123456");
  EXPECT_EQ(numeric_pos_id->bearer_token, "tok-123");
  auto kpra = resolve_fiscal_config(settings_with({{"cloudToken", "********"}}), kKpra);
  ASSERT_TRUE(kpra);
  // The mask is dropped and never used as a token, so KPRA resolves with an empty one.
  EXPECT_EQ(kpra->bearer_token, "");
  // KPRA has no separate health address, so the check goes to the same URL as the invoices.
  EXPECT_EQ(kpra->health_url, kpra->post_url);
  auto local = resolve_fiscal_config(settings_with({{"mode", "LocalIms"}}), kFbr);
  ASSERT_TRUE(local);
  // The local health address has its own path setting and is not derived from the invoice URL.
  EXPECT_EQ(local->health_url, "http://localhost:8524/api/IMSFiscal/Get");
  EXPECT_EQ(local->bearer_token, "tok-123");  // carried in local mode too
  // Settings that are not an object, or have no fbr block, give nothing and do not throw.
  EXPECT_FALSE(resolve_fiscal_config(Json::array(), kFbr));
  EXPECT_FALSE(resolve_fiscal_config(Json{{"other", 1}}, kFbr));
}

// Uses SRB, which the table above shows giving nothing for a masked token, so a result here can
// only come from the environment. The value is trimmed: " env-token " is used as "env-token".
TEST_F(FiscalConfigTest, TheEnvironmentTokenStandsInForAMissingOrMaskedOne) {
  env_.set("FBR_BEARER_TOKEN", " env-token ");
  for (const Json& token : {Json("********"), Json("  "), Json(nullptr)}) {
    // The null token makes settings_with remove the key, which covers the missing case beside the
    // masked and the blank one.
    auto config = resolve_fiscal_config(settings_with({{"cloudToken", token}}), kSrb);
    ASSERT_TRUE(config) << token;
    EXPECT_EQ(config->bearer_token, "env-token");
  }
}

// A negative fee becomes 0, not the default of 1. The default is for a missing fee or one that is
// not a JSON number, so "2" gives 1 and not 2.
TEST_F(FiscalConfigTest, PosFeeIsANonNegativeNumberOrOne) {
  struct Case {
    Json fee;
    double expected;
  };
  const Case cases[] = {{-5, 0}, {"2", 1}, {0, 0}, {2.5, 2.5}, {nullptr, 1}, {true, 1}};
  for (const Case& c : cases) {
    Json settings = settings_with({});
    // A null fee leaves the key out, so that case tests the default for a missing setting.
    if (!c.fee.is_null()) settings["fbr"]["posFeeAmount"] = c.fee;
    auto config = resolve_fiscal_config(settings, kFbr);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->pos_fee_amount, c.expected) << c.fee;
  }
}

// Trailing slashes are dropped first, then a final PostData is replaced by the GetInvoice query;
// any other URL has the query appended after a single slash. "PostData//" therefore gives the same
// result as "PostData", and KPRA's URL comes back unchanged.
TEST(FiscalHealthUrlTest, BesidePostDataOrAppended) {
  struct Case {
    const char* post_url;
    RevenueAuthority authority;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h.example/api/Live/PostData", kFbr,
       "https://h.example/api/Live/GetInvoice?InvoiceNumber=ping"},
      {"https://h.example/api/Live/PostData//", kSrb,
       "https://h.example/api/Live/GetInvoice?InvoiceNumber=ping"},
      {"https://h.example/fiscal/", kBra, "https://h.example/fiscal/GetInvoice?InvoiceNumber=ping"},
      {"PostData", kFbr, "GetInvoice?InvoiceNumber=ping"},
      {"https://k.example/api/rims-integration", kKpra, "https://k.example/api/rims-integration"},
  };
  for (const Case& c : cases) EXPECT_EQ(fiscal_health_url(c.post_url, c.authority), c.expected);
  // The plain http spelling of an endpoint is known as well, but the comparison is exact: a
  // trailing slash or a leading space makes the address unknown.
  EXPECT_TRUE(is_known_fiscal_endpoint(kImsSandboxEndpointHttp));
  EXPECT_FALSE(is_known_fiscal_endpoint(std::string(kFbrSandboxEndpoint) + "/"));
  EXPECT_FALSE(is_known_fiscal_endpoint(" " + std::string(kKpraEndpoint)));
}

// The checks run in the order block, enabled, posId, token, and the first failure decides the
// line. Tokens appear only as true or false for each source, so the line can go into a log.
TEST_F(FiscalConfigTest, ProblemLinesNeverHoldTheToken) {
  EXPECT_EQ(fiscal_config_problem(Json("x"), kFbr), "missing fbr settings block");
  // A flag that cannot be read is reported as false, just as resolution treats it as not enabled.
  EXPECT_EQ(fiscal_config_problem(settings_with({{"enabled", "on"}}), kFbr), "fbr.enabled=false");
  EXPECT_EQ(fiscal_config_problem(settings_with({{"posId", " "}}), kFbr), "missing fbr.posId");
  EXPECT_EQ(fiscal_config_problem(settings_with({{"cloudToken", "********"}}), kSrb),
            "cloud mode requires bearer token (settings_token=false env_token=false pos_id=P1 "
            "mode=Cloud ra=3 sandbox=false post_url=<unresolved>)");
  // The mode is printed trimmed but in its own case, so " cloud " shows as cloud and "Cloud" stays
  // Cloud. The integer 1 turns the sandbox on, which also changes the reported URL.
  std::string valid = fiscal_config_problem(
      settings_with({{"cloudToken", "very-secret"}, {"cloudUseSandbox", 1}, {"mode", " cloud "}}),
      kFbr);
  EXPECT_EQ(valid, "config looks valid pos_id=P1 mode=cloud ra=1 sandbox=true post_url=" +
                       text(kFbrSandboxEndpoint) + " settings_token=true env_token=false");
  EXPECT_EQ(valid.find("very-secret"), std::string::npos);
  // A masked token counts as no settings token, yet the line says valid because KPRA needs none.
  EXPECT_EQ(fiscal_config_problem(settings_with({{"cloudToken", "********"}}), kKpra),
            "config looks valid pos_id=P1 mode=Cloud ra=4 sandbox=false post_url=" +
                text(kKpraEndpoint) + " settings_token=false env_token=false");
  env_.set("FBR_BEARER_TOKEN", "env-secret");
  // The null removes the settings token, so only the environment flag may be true.
  std::string with_env = fiscal_config_problem(settings_with({{"cloudToken", nullptr}}), kFbr);
  EXPECT_NE(with_env.find("settings_token=false env_token=true"), std::string::npos) << with_env;
  EXPECT_EQ(with_env.find("env-secret"), std::string::npos);
}

// Moving the settings to another authority replaces endpoint fields that are blank, not text, or a
// built-in value of some authority, and keeps what the user entered. A trailing slash does not
// hide a built-in value here, whereas resolve_fiscal_config would take the same URL as custom.
TEST(LocalFiscalEndpointDefaultsTest, BuiltInAndBlankFieldsFollowTheAuthority) {
  Json settings = {{"revenueAuthority", 1},
                   {"fbr",
                    {{"localBaseUrl", "http://localhost:3000/"},
                     {"localInvoicePath", "  "},
                     {"localHealthPath", 5},
                     {"cloudSandboxUrl", text(kFbrSandboxEndpoint)},
                     {"cloudProductionUrl", text(kFbrProductionEndpoint) + "/"},
                     {"posId", "kept"}}}};
  // Changes the settings in place. The base on port 3000 is KPRA's default plus a slash, so it
  // becomes SRB's port 8524, and the health path of 5 is replaced because it is not text. posId is
  // not an endpoint and stays.
  local_fiscal_endpoint_defaults(settings, kSrb);
  EXPECT_EQ(settings["revenueAuthority"], 3);
  EXPECT_EQ(settings["fbr"],
            (Json{{"localBaseUrl", "http://localhost:8524"},
                  {"localInvoicePath", "/api/IMSFiscal/GetInvoiceNumberByModel"},
                  {"localHealthPath", "/api/IMSFiscal/Get"},
                  {"cloudSandboxUrl", text(kSrbSandboxEndpoint)},
                  {"cloudProductionUrl", text(kSrbProductionEndpoint)},
                  {"posId", "kept"}}));

  Json custom = {{"fbr",
                  {{"localBaseUrl", "http://10.0.0.5:9000"},
                   {"localInvoicePath", "/custom/invoice"},
                   {"localHealthPath", "/api/invoice/"},
                   {"cloudSandboxUrl", "https://mine.example/PostData"},
                   {"cloudProductionUrl", text(kImsProductionEndpointHttp)}}}};
  // The user's own base, invoice path and sandbox URL survive. The health path comes out without
  // its slash, and the plain http spelling of the IMS endpoint is recognised as built-in and
  // replaced.
  local_fiscal_endpoint_defaults(custom, kKpra);
  EXPECT_EQ(custom["fbr"]["localBaseUrl"], "http://10.0.0.5:9000");
  EXPECT_EQ(custom["fbr"]["localInvoicePath"], "/custom/invoice");
  EXPECT_EQ(custom["fbr"]["localHealthPath"], "/api/invoice");
  EXPECT_EQ(custom["fbr"]["cloudSandboxUrl"], "https://mine.example/PostData");
  EXPECT_EQ(custom["fbr"]["cloudProductionUrl"], text(kKpraEndpoint));

  // Authority 7 is stored as given but gets FBR's endpoints, and a base URL that was missing is
  // added.
  Json seven = {{"fbr", {{"cloudProductionUrl", text(kSrbProductionEndpoint)}}}};
  local_fiscal_endpoint_defaults(seven, RevenueAuthority{7});
  EXPECT_EQ(seven["revenueAuthority"], 7);
  EXPECT_EQ(seven["fbr"]["cloudProductionUrl"], text(kFbrProductionEndpoint));
  EXPECT_EQ(seven["fbr"]["localBaseUrl"], "http://localhost:8524");

  // With no object to fill, the fbr value stays as it is, but the authority is still written.
  Json without_block = {{"fbr", "off"}};
  local_fiscal_endpoint_defaults(without_block, kPra);
  EXPECT_EQ(without_block, (Json{{"fbr", "off"}, {"revenueAuthority", 5}}));
}

// The stored token comes back only when the sent one is exactly the mask and the stored one is
// usable text; an empty string, a number or a missing document leaves the mask in place. An empty
// token that was sent is kept, so a user can clear the token, and a mask with spaces around it is
// not recognised.
TEST(KeepStoredFbrTokenTest, OnlyTheExactMaskIsReplaced) {
  struct Case {
    Json sent;
    Json stored;
    Json expected;
  };
  auto doc = [](const Json& token) { return Json{{"fbr", {{"cloudToken", token}}}}; };
  const Case cases[] = {
      {doc("********"), doc("real"), doc("real")},
      {doc("********"), doc(""), doc("********")},
      {doc("********"), doc("********"), doc("********")},
      {doc("********"), doc(7), doc("********")},
      {doc("********"), Json(), doc("********")},
      {doc("new"), doc("real"), doc("new")},
      {doc(""), doc("real"), doc("")},
      {doc(" ******** "), doc("real"), doc(" ******** ")},
      {Json{{"fbr", Json::object()}}, doc("real"), Json{{"fbr", Json::object()}}},
  };
  for (const Case& c : cases) {
    // Works on a copy, because the function edits its argument and the failure message needs the
    // document as sent.
    Json settings = c.sent;
    keep_stored_fbr_token(settings, c.stored);
    EXPECT_EQ(settings, c.expected) << c.sent << " / " << c.stored;
  }
}

// Adds saving the onboarding document to the settings store fixture, so a test can change the
// draft and the tenants table side by side.
class TenantRevenueAuthorityTest : public testing_support::SettingsStoreTest {
 protected:
  void save_document(const OnboardingStateFile& document) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
    // failed but runs on.
    ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());
  }
};

TEST_F(TenantRevenueAuthorityTest, DraftThenTenantRowThenFbr) {
  EXPECT_EQ(tenant_revenue_authority(state_), RevenueAuthority::fbr);
  // A value with no named authority is passed on as it is, not turned into FBR.
  run("UPDATE tenants SET revenue_authority = 7 WHERE id = 'local-tenant'");
  EXPECT_EQ(tenant_revenue_authority(state_), RevenueAuthority{7});

  // A bound tenant is read from its own row; a missing row means FBR.
  use_tenant("tenant-b");
  run("UPDATE tenants SET revenue_authority = 5 WHERE id = 'tenant-b'");
  EXPECT_EQ(tenant_revenue_authority(state_), kPra);
  use_tenant("tenant-gone", false);
  // Other rows hold 7 and 5 at this point, so FBR shows that no other tenant's row was used by
  // mistake.
  EXPECT_EQ(tenant_revenue_authority(state_), kFbr);

  // Without a tenant of its own, the draft's tenant is asked; the draft's authority wins over all.
  OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
  document.draft->tenant_id = "tenant-b";
  save_document(document);
  EXPECT_EQ(tenant_revenue_authority(state_), kPra);
  document.tenant_id = "local-tenant";
  // The document now names local-tenant, whose row holds 7, so an answer of SRB proves that the
  // draft's 3 is taken before any row.
  document.draft->revenue_authority = 3;
  save_document(document);
  EXPECT_EQ(tenant_revenue_authority(state_), kSrb);

  // With the table renamed, the query fails. The draft's authority has to be cleared as well,
  // since it would answer before the table is read; the failure then gives FBR and not an error.
  run("ALTER TABLE tenants RENAME TO tenants_gone");
  document.draft->revenue_authority.reset();
  save_document(document);
  EXPECT_EQ(tenant_revenue_authority(state_), kFbr);
}

}  // namespace
}  // namespace pos
