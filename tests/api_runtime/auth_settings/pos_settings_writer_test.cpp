/*
 * Checks how a settings document becomes the stored row of one register. The first group calls the
 * conversion rules on their own: each takes a member of the document and a fallback and returns
 * the text to be stored, and a further rule decides whether a change moves where fiscal data is
 * sent. The second group runs write_pos_settings against a real store and reads the row back, so
 * the rules are seen working together with the defaults and the shop's industry. Throughout, an
 * absent or unusable member gives the default and never keeps the value stored before.
 */
#include "core/api_runtime/auth_settings/pos_settings_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/desktop_fbr/pos_settings.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

TEST(PosSettingsWriterRules, NumberText) {
  struct Case {
    const char* member_json;  // the value of hardware.printerPort_Value, or "" for none
    const char* expected;
  };
  // Text is accepted when the whole of it reads as a number: "9101" passes, while "9,101" and "
  // 9101" give the fallback 9100. Numbers are written out without an exponent, so 1e21 becomes a 1
  // with 21 zeros and 0.000001 keeps its decimals. Booleans and null count as no number.
  const Case cases[] = {
      {"9101", "9101"},
      {R"("9101")", "9101"},
      {"9101.5", "9101.5"},
      {R"("9,101")", "9100"},
      {R"(" 9101")", "9100"},  // no surrounding blanks
      {"0.000001", "0.000001"},
      {"1e21", "1000000000000000000000"},
      {R"("inf")", "inf"},
      {R"("-Infinity")", "-inf"},
      {R"("nan")", "NaN"},
      {"-4", "-4"},
      {"true", "9100"},
      {"null", "9100"},
      {"", "9100"},
  };
  for (const Case& c : cases) {
    Json document = {{"hardware", Json::object()}};
    // An empty member_json leaves the member out altogether, a separate case from an explicit
    // null, though both end at the fallback.
    if (*c.member_json != '\0') document["hardware"]["printerPort_Value"] = Json::parse(c.member_json);
    EXPECT_EQ(json_section_number_text(document, "hardware", "printerPort_Value", 9100), c.expected)
        << c.member_json;
  }
  // A section that is not an object, or a document that is not one, is treated like a missing
  // member. The fallback goes through the same formatting: 2 gives "2" and 2.5 gives "2.5".
  EXPECT_EQ(json_section_number_text(Json{{"hardware", 5}}, "hardware", "drawerPin", 2), "2");
  EXPECT_EQ(json_section_number_text(Json::array(), "hardware", "drawerPin", 2.5), "2.5");
}

TEST(PosSettingsWriterRules, FlagText) {
  struct Case {
    const char* member_json;
    bool fallback;
    const char* expected;
  };
  // Whole numbers count as flags, zero for off and others for on, also when written as 2.0 or
  // beyond the signed 64-bit range as in 18446744073709551615. A fraction such as 0.5 decides
  // nothing, so its two cases differ by fallback alone. Text is not read either, not even "true".
  const Case cases[] = {
      {"true", false, "1"},   {"false", true, "0"},   {"1", false, "1"},
      {"0", true, "0"},       {"-3", false, "1"},     {"2.0", false, "1"},
      {"0.0", true, "0"},     {"0.5", false, "0"},    {"0.5", true, "1"},
      {R"("true")", false, "0"}, {R"("1")", false, "0"}, {"null", true, "1"},
      {"18446744073709551615", false, "1"}, {"", true, "1"},
  };
  for (const Case& c : cases) {
    Json document = {{"hardware", Json::object()}};
    if (*c.member_json != '\0') {
      document["hardware"]["printerAutoPrintReceipt"] = Json::parse(c.member_json);
    }
    EXPECT_EQ(json_section_flag_text(document, "hardware", "printerAutoPrintReceipt", c.fallback),
              c.expected)
        << c.member_json << " fallback " << c.fallback;
  }
  // The top-level form follows the same rule, whole numbers included.
  EXPECT_EQ(json_member_flag_text(Json{{"enableLoyaltyProgram", 0}}, "enableLoyaltyProgram", true),
            "0");
  // The text "no" is ignored, so the fallback wins and the flag is on.
  EXPECT_EQ(json_member_flag_text(Json{{"enableLoyaltyProgram", "no"}}, "enableLoyaltyProgram", true),
            "1");
}

TEST(PosSettingsWriterRules, TextTrimsAndFallsBackOnBlank) {
  Json document = {{"fbr", {{"mode", "  "}, {"posId", " P-1 "}, {"localBaseUrl", 5}}}};
  // A blank text counts as missing. So do the number 5 in localBaseUrl, the absent hardware
  // section and a document that is only a string in the checks below.
  EXPECT_EQ(json_section_text(document, "fbr", "mode", "LocalIms"), "LocalIms");
  EXPECT_EQ(json_section_text(document, "fbr", "posId", ""), "P-1");
  EXPECT_EQ(json_section_text(document, "fbr", "localBaseUrl", "http://x"), "http://x");
  EXPECT_EQ(json_section_text(document, "hardware", "printerPort", "COM3"), "COM3");
  EXPECT_EQ(json_section_text(Json("text"), "fbr", "mode", "LocalIms"), "LocalIms");
}

TEST(PosSettingsWriterRules, FiscalDestinationIsTheEndpointsAndTheToken) {
  // The sandbox address and both local paths are left out on purpose of this base document, so the
  // cases that set them compare a new value with an absent one.
  Json stored = {{"fbr",
                  {{"localBaseUrl", "http://10.0.0.2:8524"},
                   {"cloudProductionUrl", "https://prod.example/api"},
                   {"cloudToken", "tok"},
                   {"posId", "P-1"}}}};
  struct Case {
    const char* member;
    Json value;
    bool changed;
  };
  const Case cases[] = {
      {"cloudProductionUrl", "https://elsewhere.example/api", true},
      {"cloudProductionUrl", " https://prod.example/api ", false},  // read trimmed, as written
      {"cloudSandboxUrl", "https://sandbox.example", true},
      {"localBaseUrl", "", true},  // a blank is written as the default, not what is stored
      {"localInvoicePath", "/other", true},
      {"localHealthPath", "/other", true},
      {"cloudToken", "", true},
      {"cloudToken", "tok2", true},
      {"posId", "P-2", false},
      {"enabled", true, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the change to one member, so a result can be traced to it.
    Json settings = stored;
    settings["fbr"][c.member] = c.value;
    EXPECT_EQ(fiscal_destination_changed(settings, stored), c.changed) << c.member << " " << c.value;
  }
  EXPECT_FALSE(fiscal_destination_changed(stored, stored));
}

class PosSettingsWriterTest : public testing_support::SettingsStoreTest {
 protected:
  // ASSERT_TRUE leaves this helper only; the calling test carries on after a failed write.
  void write(const Json& document) {
    Status written = write_pos_settings(state_, document);
    ASSERT_TRUE(written.ok()) << written.error().message;
  }
  // Expects exactly one row for the register, which also catches a write that inserts a second
  // one. Otherwise it returns null instead of calling front() on an empty result. Columns come
  // back in camel case, so printer_port is read as printerPort.
  Json row(const std::string& register_id) {
    auto found = query_rows_json(state_.data_dir,
                                 "SELECT * FROM hardware_configs WHERE register_id = ?1",
                                 {register_id});
    EXPECT_TRUE(found.ok() && found->size() == 1u) << register_id;
    return found.ok() && found->size() == 1u ? found->front() : Json();
  }
  // Picks columns by prefix, so a restaurant column added later is compared too, though the count
  // of four below must then be raised.
  static Json restaurant_columns(const Json& row) {
    Json out = Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (it.key().starts_with("restaurant")) out[it.key()] = it.value();
    }
    return out;
  }
};

TEST_F(PosSettingsWriterTest, ASectionIsWrittenWholeFromWhatItSends) {
  // The row starts with values unlike the defaults, so a column that was left alone can be told
  // from one that was reset.
  run("INSERT INTO hardware_configs (id, tenant_id, register_id, created_at, printer_port, "
      "printer_ip_address, printer_tcp_port, printer_connection_type, fbr_pos_id) VALUES ('hc', "
      "'local-tenant', 'R1', 0, 'COM7', '10.0.0.5', 9200, 'Network', 'P-9')");
  // The register id is trimmed, otherwise " R1 " would not reach the row R1. Only drawerPin is
  // sent, so the other printer columns fall back: Network to USB, COM7 to COM3 and 9200 to 9100.
  write({{"registerId", " R1 "}, {"hardware", {{"drawerPin", 3}}}});
  Json stored = row("R1");
  EXPECT_EQ(stored["drawerPin"], 3);
  EXPECT_EQ(stored["printerConnectionType"], "USB");
  EXPECT_EQ(stored["printerPort"], "COM3");
  EXPECT_TRUE(stored["printerIpAddress"].is_null());
  EXPECT_EQ(stored["printerTcpPort"], 9100);
  EXPECT_EQ(stored["fbrPosId"], "");  // the absent fbr section is written with its defaults
  EXPECT_EQ(stored["fbrMode"], "LocalIms");
  EXPECT_EQ(stored["fbrCloudProductionUrl"], "https://gw.fbr.gov.pk/imsp/v1/api/Live/PostData");
  EXPECT_EQ(stored["enableLoyaltyProgram"], 1);
  EXPECT_EQ(stored["paymentsSimulateFailures"], 0);
  EXPECT_TRUE(stored["updatedAt"].is_number_integer());
  EXPECT_GT(stored["updatedAt"].get<int64_t>(), 0);
  // The creation time of the inserted row is kept while updatedAt is set, so the write updates the
  // row in place.
  EXPECT_EQ(stored["createdAt"], 0);
}

TEST_F(PosSettingsWriterTest, MembersAreStoredByTheirRule) {
  struct Case {
    const char* document;
    const char* column;
    const char* expected;  // JSON of the stored value
  };
  // The rules above applied to real columns. Nothing limits the range, so a drawerPin of -1 is
  // stored as sent. A blank printerIpAddress becomes null, while a blank posId becomes empty text.
  const Case cases[] = {
      {R"({"hardware":{"printerPort_Value":"9101"}})", "printerTcpPort", "9101"},
      {R"({"hardware":{"printerPort_Value":9101.5}})", "printerTcpPort", "9101.5"},
      {R"({"hardware":{"printerPort_Value":"9,101"}})", "printerTcpPort", "9100"},
      {R"({"hardware":{"printerAutoPrintReceipt":1}})", "printerAutoPrintReceipt", "1"},
      {R"({"hardware":{"printerAutoPrintReceipt":0.5}})", "printerAutoPrintReceipt", "0"},
      {R"({"hardware":{"printerAutoPrintReceipt":"true"}})", "printerAutoPrintReceipt", "0"},
      {R"({"hardware":{"printerIpAddress":"  "}})", "printerIpAddress", "null"},
      {R"({"hardware":{"printerIpAddress":" 10.1.1.1 "}})", "printerIpAddress", R"("10.1.1.1")"},
      {R"({"hardware":{"drawerPin":-1,"printerPaperWidth":0}})", "drawerPin", "-1"},
      {R"({"fbr":{"mode":" "}})", "fbrMode", R"("LocalIms")"},
      {R"({"fbr":{"posId":" "}})", "fbrPosId", R"("")"},
      {R"({"fbr":{"posFeeAmount":"2.5"}})", "fbrPosFeeAmount", "2.5"},
      {R"({"fbr":{"cloudToken":" tok "}})", "fbrCloudToken", R"("tok")"},
      {R"({"enableLoyaltyProgram":0,"defaultCurrency":" USD "})", "enableLoyaltyProgram", "0"},
      {R"({"defaultCurrency":" USD "})", "defaultCurrency", R"("USD")"},
      {R"({"payments":{"enableStripe":false}})", "paymentsEnableStripe", "0"},
      {R"({"payments":{}})", "paymentsRequireCardLast4", "1"},
  };
  for (const Case& c : cases) {
    write(Json::parse(c.document));
    // None of the documents names a register, so they all land on local-register-main, one after
    // another in the same row. Comparing the dumped JSON tells the number 9101 from the text
    // "9101".
    EXPECT_EQ(row("local-register-main")[c.column].dump(), c.expected) << c.document;
  }
}

TEST_F(PosSettingsWriterTest, OnlyRestaurantTillsStoreTheRestaurantSection) {
  Json document = {{"restaurant",
                    {{"defaultOrderType", 3},
                     {"serviceChargeAmount", 12.5},
                     {"deliveryChargeAmount", "40"},
                     {"menuTileShowPriceWithTax", false}}}};
  // An empty document creates the row with its defaults, which gives the next write something to
  // be compared with.
  write(Json::object());
  Json before = restaurant_columns(row("local-register-main"));
  // Without this count, a renamed prefix would leave two empty objects that compare equal.
  ASSERT_EQ(before.size(), 4u);
  write(document);
  EXPECT_EQ(restaurant_columns(row("local-register-main")), before);

  // The same document is written again, so the changed industry alone explains the different
  // outcome.
  use_industry(4, "restaurant");
  write(document);
  Json restaurant = row("local-register-main");
  EXPECT_EQ(restaurant["restaurantDefaultOrderType"], 3);
  // The member serviceChargeAmount is stored in the percent column. The delivery charge below
  // arrives as the text "40" and is stored as a number.
  EXPECT_EQ(restaurant["restaurantServiceChargePercent"], 12.5);
  EXPECT_EQ(restaurant["restaurantDeliveryChargeAmount"], 40);
  EXPECT_EQ(restaurant["restaurantMenuTileShowPriceWithTax"], 0);
}

TEST_F(PosSettingsWriterTest, AStoreFailureIsTheStoresText) {
  // Dropping the table makes the statement fail inside the store; the table's name in the message
  // shows that the store's own text is passed on.
  run("DROP TABLE hardware_configs");
  Status written = write_pos_settings(state_, Json::object());
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().message.find("hardware_configs"), std::string::npos)
      << written.error().message;
}

}  // namespace
}  // namespace pos
