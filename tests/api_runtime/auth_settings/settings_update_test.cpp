// PUT /api/settings at the handler: the register's row, the tenant's desktop sections, who may
// change what, and the tax change that waits for the branch cluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/api_runtime/auth_settings/settings_routes.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/app/active_scope.h"
#include "core/hardware/hardware_config.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

// The update tests compare it as a part of the answered message.
constexpr const char* kForbiddenMessage =
    "Only a user with the settings.fiscal_tax.manage permission can change tax or fiscal endpoint "
    "settings.";

// The handler is called directly, so there are no tokens: the user who acts is the current user in
// the auth document. SetUp leaves the owner signed in, and `as` switches to another user.
class SettingsUpdateTest : public testing_support::SettingsStoreTest {
 protected:
  void SetUp() override {
    SettingsStoreTest::SetUp();
    cloud_off();
    // The missing-token case has to come out the same whatever the environment of the test run
    // holds.
    cloud_env_.unset("FBR_BEARER_TOKEN");
    add_users();
  }
  // Hides the base method rather than overriding it, so the base SetUp still calls its own version
  // and SetUp above has to add the users itself. A new store folder has no auth document, which is
  // why they are added again here.
  void use_industry(int64_t code, const std::string& folder) {
    SettingsStoreTest::use_industry(code, folder);
    add_users();
  }
  // Writes a whole new auth document with an owner and a manager, both of the tenant whose row the
  // store holds, and makes the owner current.
  void add_users() {
    AuthStateFile auth;
    for (auto [id, role] : {std::pair{"owner", kRoleOwner}, std::pair{"manager", kRoleManager}}) {
      LocalUser user;
      user.id = id;
      user.tenant_id = "local-tenant";
      user.email = std::string(id) + "@shop.example";
      user.display_name = id;
      user.role = role;
      user.password_hash = "stored";
      user.created_at = user.updated_at = "2026-01-01T00:00:00Z";
      auth.users.push_back(user);
    }
    auth.current_user_id = "owner";
    Status saved = save_auth_state(state_.data_dir, auth);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }
  // Changes just the current user and saves the document again; the choice holds for the following
  // calls until the next switch.
  void as(const std::string& id) {
    AuthStateFile auth = load_auth_document(state_.data_dir).value();
    auth.current_user_id = id;
    Status saved = save_auth_state(state_.data_dir, auth);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  ApiResponse put(const Json& body, const std::string& register_id = "R1") {
    return put_text(body.dump(), register_id);
  }
  // Takes the body as raw text so that a test can also send something that is not JSON.
  ApiResponse put_text(const std::string& body, const std::string& register_id = "R1") {
    ApiRequest request{"PUT", "/api/settings", {}, body};
    // With an empty id the query says nothing, and the handler has to find the register in the
    // body or use the default.
    if (!register_id.empty()) request.query["registerId"] = register_id;
    return update_settings(state_, request, RouteArgs{});
  }
  Json put_ok(const Json& body, const std::string& register_id = "R1") {
    ApiResponse response = put(body, register_id);
    EXPECT_EQ(response.status, 200) << response.body;
    return Json::parse(response.body);
  }
  // What the screen holds after reading R1: the GET answer, without branding for a manager.
  Json screen_copy(const std::string& register_id = "R1") {
    // The first such read also creates the register's row, so a test that starts with it saves
    // into an existing row.
    ApiRequest request{"GET", "/api/settings", {{"registerId", register_id}}, ""};
    ApiResponse response = get_settings(state_, request, RouteArgs{});
    EXPECT_EQ(response.status, 200) << response.body;
    Json copy = Json::parse(response.body);
    copy.erase("branding");
    return copy;
  }
  // `message_part` may sit anywhere in the message; an empty one checks no more than that the
  // message is a string.
  static void expect_error(const ApiResponse& response, int status, const std::string& code,
                           const std::string& message_part) {
    EXPECT_EQ(response.status, status) << response.body;
    Json error = Json::parse(response.body);
    EXPECT_EQ(error["error"], code);
    EXPECT_NE(error["message"].get<std::string>().find(message_part), std::string::npos)
        << response.body;
  }

  Json column(const std::string& register_id, const std::string& name) {
    auto found = query_rows_json(state_.data_dir,
                                 "SELECT * FROM hardware_configs WHERE register_id = ?1",
                                 {register_id});
    EXPECT_TRUE(found.ok() && found->size() == 1u) << register_id;
    // `name` is the camel-case form of the column. A missing row is reported as a failure and then
    // gives null, so the caller's comparison can still run.
    return found.ok() && found->size() == 1u ? found->front()[name] : Json();
  }
  Json setting(const std::string& key) {
    auto found = query_rows_json(
        state_.data_dir, "SELECT value, updated_source FROM tenant_settings WHERE key = ?1", {key});
    // Null means that the key has no row, which is how the tests show that a value was not
    // written.
    return found.ok() && !found->empty() ? found->front() : Json();
  }
  void seed_setting(const std::string& key, const std::string& value, int64_t at = 1000) {
    run("INSERT INTO tenant_settings (id, tenant_id, key, value, updated_at, updated_source) "
        "VALUES (?1, 'local-tenant', ?2, ?3, ?4, 'owner')",
        {"ts-" + key, key, value, std::to_string(at)});
  }
  // Everything a save may touch.
  Json store_snapshot() {
    // The queue of shared changes is included, so a refused save that had queued something would
    // show up as a difference.
    Json snapshot = Json::object();
    for (const char* table : {"hardware_configs", "tenant_settings", "lan_shared_config_queue"}) {
      snapshot[table] = rows(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    }
    return snapshot;
  }
};

TEST_F(SettingsUpdateTest, BrandingNeedsTheOwnerEvenWhenNull) {
  as("manager");
  // The presence of the member decides, not its value, so a null is refused for the manager and
  // accepted from the owner below.
  expect_error(put(Json{{"branding", nullptr}}), 403, "owner_required",
               "Only the owner account can change receipt branding.");
  as("owner");
  put_ok(Json{{"branding", nullptr}});
  expect_error(put_text("{not json"), 400, "invalid_json", "");
}

TEST_F(SettingsUpdateTest, AManagerSavesTheScreensCopy) {
  as("manager");
  Json copy = screen_copy();
  // Saving the screen unchanged must pass for a manager, although the copy contains the tax and
  // fiscal sections.
  put_ok(copy);
  copy["hardware"]["drawerPin"] = 5;
  copy["pricing"]["allowPriceOverride"] = true;
  Json answer = put_ok(copy);
  EXPECT_EQ(answer["hardware"]["drawerPin"], 5);
  EXPECT_EQ(answer["pricing"]["allowPriceOverride"], true);
  EXPECT_EQ(column("R1", "drawerPin"), 5);
  // Tenant settings are stored as text, so the boolean true becomes "true".
  EXPECT_EQ(setting("pricing.allowPriceOverride")["value"], "true");
}

// The print path reads the shell's hardware record; a printer changed through the settings ends
// there, and a later save that leaves the printer alone keeps what the shell saved meanwhile.
TEST_F(SettingsUpdateTest, APrinterSavedHereIsThePrinterThePrintPathUses) {
  // The print path works in the till's scope, which is this store.
  activate_tenant_scope(state_.data_dir);
  // The record is cached in the process; without this, one loaded earlier could be used in place
  // of this store's.
  forget_cached_hardware_config();
  Json copy = screen_copy();
  copy["hardware"]["printerConnectionType"] = "Network";
  copy["hardware"]["printerIpAddress"] = " 127.0.0.1 ";
  // printerPort_Value is the TCP port number, while printerPort further down is the printer's name
  // or device; they end in different fields of the record.
  copy["hardware"]["printerPort_Value"] = 9101;
  copy["hardware"]["printerPaperWidth"] = 58;
  copy["hardware"]["printerPort"] = "TM-T20";
  put_ok(copy);
  forget_cached_hardware_config();  // read back from the store, as after a restart
  HardwareConfig used = current_hardware_config(HardwareHandle{});
  EXPECT_EQ(used.printer_connection_type, "Network");
  EXPECT_EQ(used.printer_ip_address, "127.0.0.1");
  EXPECT_EQ(used.printer_tcp_port, 9101);
  EXPECT_EQ(used.printer_paper_width_mm, 58u);
  EXPECT_EQ(used.printer_port, "TM-T20");
  // The request did not mention the resolution, so the record keeps its own.
  EXPECT_EQ(used.printer_dpi, 203);

  // Plays the shell saving its own printer between two saves of the screen, which still holds the
  // older "TM-T20".
  HardwareConfig shell = used;
  shell.printer_port = "Kitchen";
  shell.printer_dpi = 300;
  ASSERT_TRUE(save_hardware_config_state(HardwareHandle{}, shell).ok());
  // The copy's printer values equal those of the register's row, so they count as unchanged and do
  // not overwrite "Kitchen" and 300 dpi, even though the shell's record differs from them.
  copy["defaultCurrency"] = "USD";
  put_ok(copy);
  EXPECT_EQ(current_hardware_config(HardwareHandle{}), shell);

  // Unusable values keep the record's own.
  EXPECT_EQ(with_register_printer_settings(shell, {{"printerPort_Value", 70000}, {"printerPaperWidth", 80.5},
                                                   {"printerPort", "  "}, {"printerAutoPrintReceipt", 1}}),
            shell);
  // Drops the cached record so that a later test in the same process does not start with this
  // printer.
  forget_cached_hardware_config();
}

TEST_F(SettingsUpdateTest, TaxAndFiscalEndpointChangesNeedThePermission) {
  // Saved while the owner is current, so that the manager's copy below has a token to mask.
  put_ok(Json{{"fbr", {{"cloudToken", "stored-token"}}}});
  as("manager");
  Json copy = screen_copy();
  ASSERT_EQ(copy["fbr"]["cloudToken"], "********");
  put_ok(copy);  // the mask sent back keeps the token: no change
  EXPECT_EQ(column("R1", "fbrCloudToken"), "stored-token");

  struct Change {
    const char* section;
    const char* member;
    Json value;
  };
  // The members that decide where and how submissions are sent, plus the tax. The token appears
  // twice, because clearing it with an empty string is a change just as replacing it is.
  const Change changes[] = {
      {"fbr", "cloudProductionUrl", "https://collector.example/api"},
      {"fbr", "cloudSandboxUrl", "https://collector.example/api"},
      {"fbr", "localBaseUrl", "http://10.0.0.9:8524"},
      {"fbr", "localInvoicePath", "/steal"},
      {"fbr", "localHealthPath", "/steal"},
      {"fbr", "cloudToken", "other-token"},
      {"fbr", "cloudToken", ""},
      {"tax", "mode", "universal_exempt"},
      {"tax", "universalRate", 0.05},
  };
  Json before = store_snapshot();
  for (const Change& change : changes) {
    // Each case starts from the unchanged copy, so the refusal can only come from the one member
    // set on the next line.
    Json body = copy;
    body[change.section][change.member] = change.value;
    expect_error(put(body), 403, "fiscal_settings_forbidden", kForbiddenMessage);
    EXPECT_EQ(store_snapshot(), before) << change.member << " " << change.value;
  }
  // A null fbr section would be written with the defaults, clearing the token: a change too.
  Json null_fbr = copy;
  null_fbr["fbr"] = nullptr;
  expect_error(put(null_fbr), 403, "fiscal_settings_forbidden", kForbiddenMessage);
  // Left out, the stored section stays.
  Json without_fbr = copy;
  without_fbr.erase("fbr");
  put_ok(without_fbr);
  EXPECT_EQ(column("R1", "fbrCloudToken"), "stored-token");

  as("owner");
  // The copy still holds the mask as its token, so this save also shows that changing an address
  // leaves the stored token alone.
  Json owner_body = copy;
  owner_body["fbr"]["cloudProductionUrl"] = "https://collector.example/api";
  put_ok(owner_body);
  EXPECT_EQ(column("R1", "fbrCloudProductionUrl"), "https://collector.example/api");
  EXPECT_EQ(column("R1", "fbrCloudToken"), "stored-token");

  // The owner grants the manager the key through an override.
  run("INSERT INTO user_permission_overrides (id, tenant_id, user_id, permission_key, is_allowed, "
      "created_at, updated_at) VALUES ('o1', 'local-tenant', 'manager', "
      "'settings.fiscal_tax.manage', 1, 0, 0)");
  as("manager");
  // Read again so that it carries the address that the owner has just saved; the tax mode is then
  // the single difference.
  Json granted = screen_copy();
  granted["tax"]["mode"] = "universal_exempt";
  put_ok(granted);
  EXPECT_EQ(setting("tax.mode")["value"], "universal_exempt");
}

TEST_F(SettingsUpdateTest, TheAnswerMasksTheTokenAndTheMaskKeepsIt) {
  // The spaces around the token are trimmed before it is stored; the row below holds "tok-1".
  Json answer = put_ok(Json{{"fbr", {{"enabled", true}, {"posId", "P-1"}, {"cloudToken", " tok-1 "}}}});
  EXPECT_EQ(answer["fbr"]["cloudToken"], "********");
  EXPECT_EQ(answer["fbr"]["cloudTokenConfigured"], true);
  EXPECT_EQ(answer["registerId"], "R1");
  EXPECT_TRUE(answer["updatedAt"].is_string());
  EXPECT_EQ(answer["tax"]["mode"], "per_product");
  EXPECT_EQ(column("R1", "fbrCloudToken"), "tok-1");
  EXPECT_EQ(column("R1", "fbrPosId"), "P-1");
  EXPECT_EQ(column("R1", "fbrEnabled"), 1);
  // The row keeps the time as an integer, while the answer above gives it as text.
  EXPECT_TRUE(column("R1", "updatedAt").is_number_integer());

  put_ok(answer);  // the screen saves what it was answered
  EXPECT_EQ(column("R1", "fbrCloudToken"), "tok-1");
  // An empty token clears the stored one, in contrast to the mask, which leaves it in place.
  answer["fbr"]["cloudToken"] = "";
  Json cleared = put_ok(answer);
  EXPECT_EQ(column("R1", "fbrCloudToken"), "");
  EXPECT_EQ(cleared["fbr"]["cloudTokenConfigured"], false);

  // A register without a token stores the mask, which every reader takes for no token.
  put_ok(Json{{"fbr",
               {{"enabled", true}, {"mode", "Cloud"}, {"posId", "P-2"}, {"cloudToken", "********"}}}},
         "R2");
  EXPECT_EQ(column("R2", "fbrCloudToken"), "********");
  // Loaded unmasked, as a reader that needs the token would do, so the asterisks seen here are the
  // stored value and not a mask put on for display.
  Result<Json> stored = load_pos_settings(state_, "R2", false);
  ASSERT_TRUE(stored.ok());
  // The mode, the POS id and the enabled switch are all given, which leaves the token as the thing
  // missing; the problem text below confirms it.
  EXPECT_FALSE(resolve_fiscal_config(*stored, RevenueAuthority::fbr));
  EXPECT_NE(fiscal_config_problem(*stored, RevenueAuthority::fbr).find("requires bearer token"),
            std::string::npos);
}

TEST_F(SettingsUpdateTest, DesktopSectionsAreStoredAsTheOwnersValues) {
  // "yes" is sent for a boolean on purpose: an unusable member is passed over while the others in
  // the same section are saved.
  Json answer = put_ok(Json{{"tax", {{"mode", "universal_fallback"}, {"universalRate", 0.17}}},
                            {"pricing", {{"useLastUsedPrice", true}, {"allowPriceOverride", "yes"}}},
                            {"session", {{"closeVarianceThreshold", 250.5}, {"requireOpenSession", false}}}});
  EXPECT_EQ(setting("tax.mode"), (Json{{"updatedSource", "owner"}, {"value", "universal_fallback"}}));
  // The number is stored as its short text, so 0.17 becomes "0.17" and the 250.5 below becomes
  // "250.5".
  EXPECT_EQ(setting("tax.universalRate"), (Json{{"updatedSource", "owner"}, {"value", "0.17"}}));
  EXPECT_EQ(setting("pricing.useLastUsedPrice"), (Json{{"updatedSource", "owner"}, {"value", "true"}}));
  EXPECT_TRUE(setting("pricing.allowPriceOverride").is_null());  // not a boolean: left alone
  EXPECT_EQ(setting("session.closeVarianceThreshold")["value"], "250.5");
  EXPECT_EQ(setting("session.requireOpenSession")["value"], "false");
  EXPECT_EQ(answer["tax"]["universalRate"], 0.17);
  // The provenance in the answer already comes from the row this request wrote, and the next read
  // reports the same source.
  EXPECT_EQ(answer["tax"]["rateProvenance"]["updatedSource"], "owner");
  EXPECT_EQ(screen_copy()["tax"]["rateProvenance"]["updatedSource"], "owner");
  // This store has no lan.enabled setting, so the tax is written at once instead of being queued.
  EXPECT_FALSE(answer.contains("queued"));
}

TEST_F(SettingsUpdateTest, BrandingLimits) {
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  put_ok(Json{{"branding", {{"receiptLogoDataUrl", png}, {"receiptHeaderText", "  Shop  "}}}});
  EXPECT_EQ(setting("branding.receiptLogoDataUrl")["value"], png);
  // Branding text is trimmed when it is saved; reading it back does not trim it.
  EXPECT_EQ(setting("branding.receiptHeaderText")["value"], "Shop");

  std::string thousand;
  // 500 rounds of two characters give 1000 characters in 1500 bytes. Its acceptance below shows
  // that the limit counts characters, not bytes. The literal is split because the hex escape would
  // otherwise take the "a" as one more digit.
  for (int i = 0; i < 500; ++i) thousand += "\xC3\xA9" "a";  // "é" takes two bytes
  struct Case {
    const char* member;
    std::string value;
    const char* message;  // empty: accepted
  };
  // The logo limit is 700000 characters for the whole data URL. Both long prefixes have 23
  // characters, so 700000 - 23 letters fit exactly and one more is refused. The second case lacks
  // the comma before the data. The header of 1000 letters and a space is refused although it would
  // fit once trimmed, so the length is checked before trimming.
  const Case cases[] = {
      {"receiptLogoDataUrl", "data:image/gif;base64,R0lGODlhAQABAAAAACw=",
       "Receipt logo must be a PNG, JPEG, or WebP image no larger than 512 KB."},
      {"receiptLogoDataUrl", "data:image/png;base64",
       "Receipt logo must be a PNG, JPEG, or WebP image no larger than 512 KB."},
      {"receiptLogoDataUrl", "data:image/webp;base64," + std::string(700000 - 23 + 1, 'A'),
       "Receipt logo must be a PNG, JPEG, or WebP image no larger than 512 KB."},
      {"receiptLogoDataUrl", "data:image/jpeg;base64," + std::string(700000 - 23, 'A'), ""},
      {"receiptHeaderText", std::string(1000, 'h') + " ",
       "Receipt header text cannot exceed 1000 characters."},
      {"receiptHeaderText", thousand, ""},
      {"receiptFooterText", std::string(2001, 'f'), "Receipt footer text cannot exceed 2000 characters."},
      {"receiptFooterText", std::string(2000, 'f'), ""},
      {"receiptLogoDataUrl", "", ""},
  };
  for (const Case& c : cases) {
    // Taken before the request, because a refused value has to leave the earlier one standing; for
    // the header text that is "Shop", saved above.
    Json before = setting(std::string("branding.") + c.member);
    ApiResponse response = put(Json{{"branding", {{c.member, c.value}}}});
    if (*c.message == '\0') {
      EXPECT_EQ(response.status, 200) << c.member << " " << c.value.size();
      // The accepted values have no outer spaces, so they must be stored exactly as sent.
      EXPECT_EQ(setting(std::string("branding.") + c.member)["value"], c.value);
    } else {
      // A limit the request breaks is the caller's error.
      expect_error(response, 400, "desktop_tenant_settings_write_failed", c.message);
      EXPECT_EQ(setting(std::string("branding.") + c.member), before);
    }
  }
  // The empty logo is the last case of the table, so nothing stored a logo after it.
  EXPECT_EQ(setting("branding.receiptLogoDataUrl")["value"], "");  // the empty logo cleared it
}

TEST_F(SettingsUpdateTest, TheRegisterComesFromTheQueryThenTheBodyThenTheDefault) {
  // The query is left out, so the id comes from the body, trimmed from " R9 " to "R9".
  put_ok(Json{{"registerId", " R9 "}, {"hardware", {{"drawerPin", 7}}}}, "");
  EXPECT_EQ(column("R9", "drawerPin"), 7);
  Json answer = put_ok(Json{{"hardware", {{"drawerPin", 3}}}}, "");
  EXPECT_EQ(answer["registerId"], "local-register-main");
  EXPECT_EQ(column("local-register-main", "drawerPin"), 3);
  // This row was created by the request itself, so the printer members left out of the body show
  // the defaults of a new row.
  EXPECT_EQ(column("local-register-main", "printerPort"), "COM3");
  EXPECT_EQ(column("local-register-main", "printerTcpPort"), 9100);
  EXPECT_TRUE(column("local-register-main", "printerIpAddress").is_null());
  // With both given, the query wins: R1 gets 8 and R9 keeps the 7 from the first save.
  put_ok(Json{{"registerId", "R9"}, {"hardware", {{"drawerPin", 8}}}}, "R1");
  EXPECT_EQ(column("R1", "drawerPin"), 8);
  EXPECT_EQ(column("R9", "drawerPin"), 7);
}

TEST_F(SettingsUpdateTest, IndustryRules) {
  // On retail a restaurant section changes nothing.
  put_ok(Json{{"restaurant", {{"defaultOrderType", " Take-Away "}, {"serviceChargeAmount", 9}}}});
  // The request is accepted, but the 9 sent for the service charge is not stored.
  EXPECT_EQ(column("R1", "restaurantServiceChargePercent"), 0);

  use_industry(4, "restaurant");
  // The name is matched without regard to case or outer spaces and stored as the code 1. A new
  // restaurant row starts with 2, so the 1 must come from this request.
  Json answer = put_ok(Json{{"restaurant", {{"defaultOrderType", " Take-Away "}}}});
  EXPECT_EQ(column("R1", "restaurantDefaultOrderType"), 1);
  EXPECT_EQ(answer["restaurant"]["defaultOrderType"], 1);

  use_industry(6, "invoicing");
  // The request asks for true, but what is stored for this industry is "false", so the saved value
  // agrees with what a read answers.
  put_ok(Json{{"session", {{"requireOpenSession", true}}}});
  EXPECT_EQ(setting("session.requireOpenSession")["value"], "false");
}

TEST_F(SettingsUpdateTest, AValueStampedLaterThanNowIsKept) {
  // Times are in milliseconds. A write stamped with the present time is older than this one and
  // loses to it.
  seed_setting("pricing.allowPriceOverride", "false", 32503680000000);  // the year 3000
  // The save still answers 200, so the status alone does not tell that this value was passed over.
  put_ok(Json{{"pricing", {{"allowPriceOverride", true}}}});
  EXPECT_EQ(setting("pricing.allowPriceOverride")["value"], "false");
}

TEST_F(SettingsUpdateTest, FailuresNameTheirStep) {
  // The tenant settings are written before the register's row; a refused row keeps them.
  run("CREATE TRIGGER refuse_row BEFORE UPDATE ON hardware_configs BEGIN SELECT RAISE(ABORT, "
      "'row is locked'); END");
  // The trigger refuses updates but not inserts, so the register's row can still be created and
  // the failure comes at the saving step. The trigger's own message is passed on.
  expect_error(put(Json{{"pricing", {{"useLastUsedPrice", true}}}}), 500,
               "desktop_settings_write_failed", "row is locked");
  // The request answered 500, yet this value is stored: the two writes are not undone together,
  // and a caller may find half of its request saved.
  EXPECT_EQ(setting("pricing.useLastUsedPrice")["value"], "true");

  run("DROP TABLE hardware_configs");
  // Without the table, the request already fails while reading the register's current settings, so
  // the code names the read and not the write.
  expect_error(put(Json::object()), 500, "desktop_settings_read_failed", "hardware_configs");
}

// With lan.enabled stored, a tax change is a change for every till and goes to the queue table
// instead of tenant_settings. The register's row and the other sections are still saved at once.
class SettingsUpdateLanTest : public SettingsUpdateTest {
 protected:
  void SetUp() override {
    SettingsUpdateTest::SetUp();
    seed_setting("lan.enabled", "true");
  }
  std::vector<Json> queue() {
    // queued_at is among the columns, so comparing two results also shows a change that was queued
    // again with the same payload at another time.
    return rows("SELECT change_id, payload, queued_at, applied_at FROM lan_shared_config_queue");
  }
};

TEST_F(SettingsUpdateLanTest, ATaxChangeWaitsForTheClusterAndTheRestIsSaved) {
  ApiResponse response = put(Json{{"tax", {{"mode", "universal_override"}}},
                                  {"pricing", {{"allowPriceOverride", true}}},
                                  {"hardware", {{"drawerPin", 4}}}});
  // 202 tells the caller that part of the request is still waiting; the body holds the settings as
  // they now stand together with the queue's state.
  ASSERT_EQ(response.status, 202) << response.body;
  Json answer = Json::parse(response.body);
  EXPECT_EQ(answer["pricing"]["allowPriceOverride"], true);
  EXPECT_EQ(answer["hardware"]["drawerPin"], 4);
  // The answer shows the mode in force, not the one requested, because the change has not been
  // applied.
  EXPECT_EQ(answer["tax"]["mode"], "per_product");
  EXPECT_EQ(answer["pendingSharedConfig"], 1);
  EXPECT_EQ(answer["queued"], true);
  EXPECT_EQ(answer["reason"], "shared_config_queued");
  EXPECT_EQ(answer["message"],
            "Saved. This setting applies to every till, so it will take effect once this till can "
            "reach the others again.");
  EXPECT_EQ(answer["registerId"], "R1");
  EXPECT_EQ(setting("pricing.allowPriceOverride")["value"], "true");
  EXPECT_EQ(column("R1", "drawerPin"), 4);
  EXPECT_TRUE(setting("tax.mode").is_null());
  std::vector<Json> first = queue();
  ASSERT_EQ(first.size(), 1u);
  // The id is fixed for the tax section, so a later tax change takes the place of this one instead
  // of adding a row.
  EXPECT_EQ(first[0]["changeId"], "tenantSettings:tax");
  // The payload holds just the members that were sent: there is no universalRate in the request
  // and none here.
  EXPECT_EQ(first[0]["payload"], R"({"mode":"universal_override"})");

  // A second change replaces the pending one.
  ApiResponse second = put(Json{{"tax", {{"mode", "universal_exempt"}, {"universalRate", 0.1}}}});
  ASSERT_EQ(second.status, 202) << second.body;
  // The count stays at 1 after two requests, since the first change was replaced.
  EXPECT_EQ(Json::parse(second.body)["pendingSharedConfig"], 1);
  std::vector<Json> replaced = queue();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0]["payload"], R"({"mode":"universal_exempt","universalRate":0.1})");

  // The screen's unchanged copy neither queues nor writes its tax.
  Json copy = screen_copy();
  // The copy shows the tax in force, per_product, and not the pending mode. It therefore equals
  // the stored tax and counts as no change, so saving it must not cancel or replace what waits in
  // the queue.
  copy["pricing"]["useLastUsedPrice"] = true;
  Json saved = put_ok(copy);
  EXPECT_FALSE(saved.contains("queued"));
  EXPECT_EQ(queue(), replaced);
  EXPECT_TRUE(setting("tax.mode").is_null());
  EXPECT_TRUE(setting("tax.universalRate").is_null());
  EXPECT_EQ(setting("pricing.useLastUsedPrice")["value"], "true");

  // Nor does a manager's change get past the permission by way of the queue.
  as("manager");
  Json body = screen_copy();
  body["tax"]["mode"] = "universal_fallback";
  // The permission is checked before anything is queued, so the owner's pending change stays as it
  // was.
  expect_error(put(body), 403, "fiscal_settings_forbidden", kForbiddenMessage);
  EXPECT_EQ(queue(), replaced);
}

TEST_F(SettingsUpdateLanTest, AQueueThatCannotBeWrittenStopsTheWholeSave) {
  // The enabled flag stays in place, so the save still takes the queue path and fails there.
  run("DROP TABLE lan_shared_config_queue");
  Json before_settings = rows("SELECT * FROM tenant_settings");
  ApiResponse response = put(Json{{"tax", {{"mode", "universal_override"}}},
                                  {"pricing", {{"allowPriceOverride", true}}},
                                  {"hardware", {{"drawerPin", 4}}}});
  expect_error(response, 500, "desktop_tenant_settings_write_failed",
               "failed to queue shared config: ");
  // The price override was valid on its own, but the queue is written before the tenant settings,
  // so its failure leaves them untouched.
  EXPECT_EQ(rows("SELECT * FROM tenant_settings"), before_settings);
  // Reading the register made its row; nothing was saved into it.
  EXPECT_EQ(rows("SELECT * FROM hardware_configs WHERE updated_at IS NOT NULL").size(), 0u);
}

}  // namespace
}  // namespace pos
