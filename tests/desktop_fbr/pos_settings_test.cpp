/*
 * Checks the settings document a register works with, which comes from one of two sources: a
 * built-in set of values, or a stored row whose columns each fall back on their own. The two are
 * separate documents with different members and defaults, so a change to one does not carry over
 * to the other. Most comparisons use the dumped text, because 1 and 1.0 are equal as JSON values
 * but are written differently. The last tests follow the cloud token: it is masked before the
 * document is shown, and a mask that comes back is read as no new value. The tests share no state
 * and can run in any order.
 */
#include "core/desktop_fbr/pos_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/desktop_fbr/fiscal_endpoints.h"

namespace pos {
namespace {

// Makes an owning string of a constant, so that it can be joined with other text and searched.
std::string text(std::string_view view) { return std::string(view); }

TEST(SerializePosSettingsTest, TheBuiltInDocument) {
  Json settings = serialize_pos_settings("R1");
  const std::string base = text(kFbrSandboxBase);
  EXPECT_EQ(base, "https://esp.fbr.gov.pk:8244");
  // The slash makes sure the host and port end where the base ends, so a longer port number would
  // not pass as the same base.
  EXPECT_EQ(text(kFbrSandboxEndpoint).rfind(base + "/", 0), 0u);
  Json expected = {
      {"registerId", "R1"},
      {"defaultCurrency", "PKR"},
      {"enableLoyaltyProgram", true},
      {"branding", {{"receiptFooterText", ""}, {"receiptHeaderText", ""}, {"receiptLogoDataUrl", ""}}},
      {"hardware",
       {{"barcodeMaxKeyDelay", 50},
        {"barcodeMinLength", 4},
        {"drawerPin", 2},
        {"printerConnectionType", "USB"},
        {"printerPaperWidth", 80}}},
      {"fbr",
       {{"cloudProductionUrl", base},
        {"cloudSandboxUrl", base},
        {"cloudToken", ""},
        {"cloudTokenConfigured", false},
        {"cloudUseSandbox", true},
        {"enabled", false},
        {"localBaseUrl", base},
        {"maxAttempts", 3},
        {"mode", "Cloud"},
        {"posFeeAmount", 1},
        {"posId", ""},
        {"retryDelayMinutes", 5},
        {"timeoutSeconds", 15}}},
      {"payments",
       {{"enableEasyPaisa", false},
        {"enableJazzCash", false},
        {"enableSimulatedGateways", true},
        {"enableStripe", false},
        {"simulateFailures", false},
        {"skipPaymentConfirmation", false}}},
      {"restaurant",
       {{"defaultOrderType", "dine-in"},
        {"deliveryChargeAmount", 0},
        {"menuTileShowPriceWithTax", true},
        {"serviceChargeAmount", 0}}},
  };
  // Compared as text: integers stay integers, and members come in byte order.
  EXPECT_EQ(settings.dump(), expected.dump());
  std::string body = settings.dump();
  // registerId and defaultCurrency are listed first above, yet `branding` comes out first: members
  // are sorted on output, not kept in the order they were added.
  EXPECT_LT(body.find("\"branding\""), body.find("\"defaultCurrency\""));
  // These members are absent rather than null. Documents built from a row do have a printerPort,
  // so readers have to cope with both forms.
  EXPECT_FALSE(settings.contains("revenueAuthority"));
  EXPECT_FALSE(settings["hardware"].contains("printerPort"));
}

TEST(PosSettingsFromRowTest, AnEmptyRowGivesEveryFallback) {
  // Industry 4 makes the restaurant columns count, so the order type falls back to the number 2
  // and the charges to 0.0. Other fallbacks also differ from the built-in document: 12 attempts
  // instead of 3, a timeout of 4 seconds instead of 15, LocalIms instead of Cloud, and the payment
  // methods switched on.
  Json settings = pos_settings_from_row("R", Json::object(), 4);
  Json expected = {
      {"registerId", "R"},
      {"defaultCurrency", "PKR"},
      {"enableLoyaltyProgram", true},
      {"hardware",
       {{"barcodeMaxKeyDelay", 50},
        {"barcodeMinLength", 4},
        {"drawerPin", 2},
        {"printerAutoPrintReceipt", false},
        {"printerConnectionType", "USB"},
        {"printerIpAddress", nullptr},
        {"printerPaperWidth", 80},
        {"printerPort", "COM3"},
        {"printerPort_Value", 9100}}},
      {"fbr",
       {{"cloudProductionUrl", text(kFbrProductionEndpoint)},
        {"cloudSandboxUrl", text(kFbrSandboxEndpoint)},
        {"cloudToken", ""},
        {"cloudTokenConfigured", false},
        {"cloudUseSandbox", true},
        {"enabled", false},
        {"localBaseUrl", "http://localhost:8524"},
        {"localHealthPath", "/api/IMSFiscal/Get"},
        {"localInvoicePath", "/api/IMSFiscal/GetInvoiceNumberByModel"},
        {"maxAttempts", 12},
        {"mode", "LocalIms"},
        {"posFeeAmount", 1.0},
        {"posId", ""},
        {"retryDelayMinutes", 5},
        {"timeoutSeconds", 4}}},
      {"payments",
       {{"enableEasyPaisa", true},
        {"enableJazzCash", true},
        {"enableSimulatedGateways", true},
        {"enableStripe", true},
        {"requireCardLast4", true},
        {"simulateFailures", false},
        {"skipPaymentConfirmation", false}}},
      {"restaurant",
       {{"defaultOrderType", 2},
        {"deliveryChargeAmount", 0.0},
        {"menuTileShowPriceWithTax", true},
        {"serviceChargeAmount", 0.0}}},
  };
  EXPECT_EQ(settings.dump(), expected.dump());
  // A null row is treated exactly like an empty one.
  EXPECT_EQ(pos_settings_from_row("R", Json(), 4).dump(), expected.dump());
}

TEST(PosSettingsFromRowTest, EachKindOfColumnFallsBackOnItsOwn) {
  struct Case {
    const char* column;
    // Kept as JSON text so that 6, 6.0 and "6" stay distinct until they are parsed.
    const char* stored;  // JSON as the row carries it
    const char* section;  // nullptr: top level
    const char* member;
    const char* expected;  // JSON text
    // Restaurant columns are honoured for industry 4. With the default of 1 they are ignored: a
    // stored order type 3 gives "dine-in" here, but 3 for industry 4.
    int64_t industry = 1;
  };
  // Whole-number columns accept 6.0 but not 6.5 or any text, and values beyond 64 bits stop at the
  // nearest limit. Amount columns also read text, so "-1.5e1" gives -15.0, but a leading space
  // makes it fall back. "inf" and "nan" do parse and are then written as null. Flags compare the
  // whole part with zero: 2 is true, 0.5 is false, and the text "1" is false. Most texts are
  // trimmed, while printerIpAddress passes through untouched, whatever its type.
  const Case cases[] = {
      {"barcodeMinLength", "6.5", "hardware", "barcodeMinLength", "4"},
      {"barcodeMinLength", "6.0", "hardware", "barcodeMinLength", "6"},
      {"barcodeMinLength", R"("six")", "hardware", "barcodeMinLength", "4"},
      {"barcodeMinLength", R"("6")", "hardware", "barcodeMinLength", "4"},
      {"drawerPin", "-3", "hardware", "drawerPin", "-3"},
      {"drawerPin", "true", "hardware", "drawerPin", "2"},
      {"printerTcpPort", "1e30", "hardware", "printerPort_Value", "9223372036854775807"},
      {"printerTcpPort", "-1e30", "hardware", "printerPort_Value", "-9223372036854775808"},
      {"fbrPosFeeAmount", "2.5", "fbr", "posFeeAmount", "2.5"},
      {"fbrPosFeeAmount", "3", "fbr", "posFeeAmount", "3.0"},
      {"fbrPosFeeAmount", R"("abc")", "fbr", "posFeeAmount", "1.0"},
      {"fbrPosFeeAmount", R"("inf")", "fbr", "posFeeAmount", "null"},
      {"fbrPosFeeAmount", R"("-1.5e1")", "fbr", "posFeeAmount", "-15.0"},
      {"fbrPosFeeAmount", R"(" 2")", "fbr", "posFeeAmount", "1.0"},
      {"defaultCurrency", R"(" usd ")", nullptr, "defaultCurrency", R"("usd")"},
      {"defaultCurrency", R"("  ")", nullptr, "defaultCurrency", R"("PKR")"},
      {"defaultCurrency", "5", nullptr, "defaultCurrency", R"("PKR")"},
      {"fbrMode", R"(" Cloud ")", "fbr", "mode", R"("Cloud")"},
      {"fbrPosId", R"("   ")", "fbr", "posId", R"("")"},
      {"fbrCloudToken", R"(" tok ")", "fbr", "cloudToken", R"("tok")"},
      {"fbrCloudToken", "5", "fbr", "cloudToken", R"("")"},
      {"printerIpAddress", R"(" 10.0.0.9 ")", "hardware", "printerIpAddress", R"(" 10.0.0.9 ")"},
      {"printerIpAddress", "null", "hardware", "printerIpAddress", "null"},
      {"printerIpAddress", "7", "hardware", "printerIpAddress", "7"},
      {"fbrEnabled", "2", "fbr", "enabled", "true"},
      {"fbrEnabled", "1.0", "fbr", "enabled", "true"},
      {"fbrEnabled", "0.5", "fbr", "enabled", "false"},
      {"fbrEnabled", R"("1")", "fbr", "enabled", "false"},
      {"enableLoyaltyProgram", "0", nullptr, "enableLoyaltyProgram", "false"},
      {"paymentsRequireCardLast4", "null", "payments", "requireCardLast4", "true"},
      {"restaurantDefaultOrderType", "3", "restaurant", "defaultOrderType", R"("dine-in")"},
      {"restaurantServiceChargePercent", "12.5", "restaurant", "serviceChargeAmount", "0", 1},
      {"restaurantDefaultOrderType", "3", "restaurant", "defaultOrderType", "3", 4},
      {"restaurantServiceChargePercent", "12.5", "restaurant", "serviceChargeAmount", "12.5", 4},
      {"restaurantDeliveryChargeAmount", R"("nan")", "restaurant", "deliveryChargeAmount", "null",
       4},
      {"restaurantMenuTileShowPriceWithTax", "0", "restaurant", "menuTileShowPriceWithTax", "false",
       4},
  };
  for (const Case& c : cases) {
    // The row holds a single column, so the other members come from their fallbacks and cannot
    // affect the result.
    Json row = {{c.column, Json::parse(c.stored)}};
    Json settings = pos_settings_from_row("R", row, c.industry);
    const Json& holder = c.section ? settings[c.section] : settings;
    // Reading a missing key through a const Json is undefined, so the test has to stop here if the
    // member is absent.
    ASSERT_TRUE(holder.contains(c.member)) << c.column;
    EXPECT_EQ(holder[c.member].dump(), c.expected) << c.column << " = " << c.stored;
  }
}

// A token counts as configured when something is left after trimming and it is not already the
// mask. The flag is always recomputed, which the "stale" value proves. Since an already masked
// token gives false, masking the same document twice would lose the fact that a token exists.
TEST(MaskPosSettingsSecretsTest, OnlyAConfiguredTokenIsHidden) {
  struct Case {
    Json token;
    Json shown;
    bool configured;
  };
  const Case cases[] = {
      {" tok ", "********", true}, {"tok", "********", true}, {"", "", false},
      {"   ", "   ", false},        {"********", "********", false}, {5, 5, false},
  };
  for (const Case& c : cases) {
    Json settings = {{"fbr", {{"cloudToken", c.token}, {"cloudTokenConfigured", "stale"}}}};
    mask_pos_settings_secrets(settings);
    EXPECT_EQ(settings["fbr"]["cloudToken"], c.shown) << c.token;
    EXPECT_EQ(settings["fbr"]["cloudTokenConfigured"], c.configured) << c.token;
  }
  // Without a token the flag is still added, but no cloudToken member is invented.
  Json no_token = {{"fbr", Json::object()}};
  mask_pos_settings_secrets(no_token);
  EXPECT_EQ(no_token, (Json{{"fbr", {{"cloudTokenConfigured", false}}}}));
  // If the document or its `fbr` member is not an object, or `fbr` is missing, nothing is touched
  // or created.
  for (const char* unchanged : {R"({"hardware":{}})", R"({"fbr":"x"})", "[1]"}) {
    Json settings = Json::parse(unchanged);
    mask_pos_settings_secrets(settings);
    EXPECT_EQ(settings, Json::parse(unchanged));
  }
}

TEST(UnmaskSecretValueTest, TheMaskAndEmptyMeanNothing) {
  // No result means that no new secret was given. The comparison is exact and nothing is trimmed,
  // so a mask with spaces around it, or one star shorter, counts as a real value and is returned
  // as it stands.
  EXPECT_EQ(unmask_secret_value(std::nullopt), std::nullopt);
  EXPECT_EQ(unmask_secret_value(""), std::nullopt);
  EXPECT_EQ(unmask_secret_value("********"), std::nullopt);
  EXPECT_EQ(unmask_secret_value(" ******** "), " ******** ");
  EXPECT_EQ(unmask_secret_value("*******"), "*******");
  EXPECT_EQ(unmask_secret_value(" tok"), " tok");
}

}  // namespace
}  // namespace pos
