// The settings screen's document as the front end reads it: the till executable on a free
// loopback port, published through its own onboarding route, with the owner signed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/desktop_fbr/fiscal_endpoints.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using namespace testing_support;

// start() has to run first in each test: it fills the store folder, token and register id that the
// other helpers use.
class SettingsBinaryTest : public ::testing::Test {
 protected:
  // Publishes a till of `industry` (with `revenue_authority` when given) and signs the owner in.
  void start(int64_t industry, const std::string& folder, const EnvList& extra_env = {},
             std::optional<int64_t> revenue_authority = std::nullopt) {
    // The steps depend on each other: publishing yields the tenant id, which names the store
    // folder, and the owner can sign in only once the shop is published. A failed ASSERT here ends
    // start() but not the test that called it.
    till_ = std::make_unique<TillProcess>(env_, extra_env);
    ASSERT_TRUE(till_->ready());
    Json body = {{"displayName", "Settings Shop"},
                 {"industry", industry},
                 {"ownerFullName", "Owner One"},
                 {"ownerEmail", kTestOwnerEmail},
                 {"ownerPassword", kTestOwnerPassword}};
    // The member is left out when no authority is given, so the till chooses its own; the retail
    // test then expects 1.
    if (revenue_authority) body["revenueAuthority"] = *revenue_authority;
    testing_support::TestResponse published = till_->send("POST", "/api/onboarding/publish", body.dump());
    ASSERT_EQ(published.status, 200u) << published.body;
    std::string tenant = Json::parse(published.body).value("tenantId", "");
    ASSERT_FALSE(tenant.empty());
    // `folder` must fit the industry, for example "retail" for 1 and "restaurant" for 4, because
    // store_rows() opens the store at this path directly and not through the till.
    scope_ = env_.app_data_dir() / folder / tenant;
    owner_token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(owner_token_.empty());
    testing_support::TestResponse context = till_->send("GET", "/api/terminals/context", "", owner_token_);
    ASSERT_EQ(context.status, 200u) << context.body;
    register_id_ = Json::parse(context.body)["registers"][0]["id"].get<std::string>();
  }
  // The settings of `query`'s register; the raw body lands in raw_body_.
  Json get_settings(const std::string& query) {
    testing_support::TestResponse response = till_->send("GET", "/api/settings" + query, "", owner_token_);
    EXPECT_EQ(response.status, 200u) << response.body;
    // Kept as text because parsing loses what some tests check, such as which member comes first.
    raw_body_ = response.body;
    return Json::parse(response.body);
  }
  std::vector<Json> store_rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto found = query_rows_json(scope_, sql, params);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().message);
    return found.ok() ? *found : std::vector<Json>{};
  }
  // Includes id and created_at so that two results differ if the row was replaced between reads,
  // even when its settings are the same.
  std::vector<Json> register_row() {
    return store_rows(
        "SELECT id, created_at, restaurant_default_order_type, fbr_cloud_production_url FROM "
        "hardware_configs WHERE register_id = ?1",
        {register_id_});
  }

  // Declared before till_ and so destroyed after it: the till is gone before the environment it
  // runs in.
  TempStoreEnv env_;
  std::unique_ptr<TillProcess> till_;
  fs::path scope_;
  std::string owner_token_;
  std::string register_id_;
  std::string raw_body_;
};

TEST_F(SettingsBinaryTest, RetailRegisterDocument) {
  start(1, "retail");
  Json settings = get_settings("?registerId=" + register_id_);
  std::vector<Json> created = register_row();
  ASSERT_EQ(created.size(), 1u);
  // The second read must leave the row as it was after the first, with the same id and creation
  // time: reading settings may not rewrite them.
  get_settings("?registerId=" + register_id_);
  EXPECT_EQ(register_row(), created);

  EXPECT_EQ(settings["registerId"], register_id_);
  EXPECT_EQ(settings["fbr"]["mode"], "LocalIms");
  EXPECT_EQ(settings["fbr"]["maxAttempts"], 12);
  EXPECT_EQ(settings["fbr"]["timeoutSeconds"], 4);
  // Compared as dumped text because 1 and 1.0 are equal as JSON numbers, while the front end
  // receives the text.
  EXPECT_EQ(settings["fbr"]["posFeeAmount"].dump(), "1.0");
  EXPECT_EQ(settings["fbr"]["cloudToken"], "");
  EXPECT_EQ(settings["fbr"]["cloudTokenConfigured"], false);
  EXPECT_EQ(settings["hardware"]["printerPort_Value"], 9100);
  EXPECT_EQ(settings["revenueAuthority"], 1);
  // A retail till answers with fixed restaurant values: the order type is the word "dine-in" and
  // the charges are whole zeros. A restaurant till sends its stored number 2 and 0.0 instead, as
  // the next test shows.
  EXPECT_EQ(settings["restaurant"].dump(),
            R"({"defaultOrderType":"dine-in","deliveryChargeAmount":0,"menuTileShowPriceWithTax":true,)"
            R"("serviceChargeAmount":0})");
  EXPECT_EQ(settings["tax"].dump(), R"({"mode":"per_product","rateProvenance":null,"universalRate":0.0})");
  EXPECT_EQ(settings["session"].dump(), R"({"closeVarianceThreshold":500.0,"requireOpenSession":true})");
  EXPECT_EQ(settings["branding"].dump(),
            R"({"receiptFooterText":"","receiptHeaderText":"","receiptLogoDataUrl":""})");
  EXPECT_EQ(settings["pricing"].dump(), R"({"allowPriceOverride":false,"useLastUsedPrice":false})");
  // One search covers the values, their order and the absence of other members between them.
  EXPECT_NE(raw_body_.find(R"("printerPaperWidth":80,"printerPort":"COM3","printerPort_Value":9100)"),
            std::string::npos)
      << raw_body_;
  EXPECT_EQ(raw_body_.rfind(R"({"branding":)", 0), 0u) << raw_body_.substr(0, 40);

  // Without a registerId the request is answered for local-register-main, not for the register
  // that the context listed first.
  EXPECT_EQ(get_settings("")["registerId"], "local-register-main");

  // Any signed-in user reads it; nobody else.
  ASSERT_FALSE(create_user(*till_, owner_token_, "cashier@till.test", 3, "cashier-pass").empty());
  // Role 3 has no settings rights granted here, so the 200 shows that being signed in is enough;
  // the same request without a token gets 401.
  std::string cashier = sign_in(*till_, "cashier@till.test", "cashier-pass");
  EXPECT_EQ(till_->send("GET", "/api/settings", "", cashier).status, 200u);
  EXPECT_EQ(till_->send("GET", "/api/settings").status, 401u);
}

TEST_F(SettingsBinaryTest, RestaurantRegisterStartsAtDineIn) {
  start(4, "restaurant");
  Json settings = get_settings("?registerId=" + register_id_);
  std::vector<Json> row = register_row();
  ASSERT_EQ(row.size(), 1u);
  // Checked in the row as well as in the answer, so the number comes from the store and is not put
  // in while answering.
  EXPECT_EQ(row[0]["restaurantDefaultOrderType"], 2);
  EXPECT_EQ(settings["restaurant"]["defaultOrderType"], 2);
  EXPECT_EQ(settings["restaurant"]["serviceChargeAmount"].dump(), "0.0");
}

TEST_F(SettingsBinaryTest, SrbTenantGetsSrbEndpoints) {
  start(1, "retail", {}, 3);
  Json settings = get_settings("?registerId=" + register_id_);
  EXPECT_EQ(settings["revenueAuthority"], 3);
  std::string sandbox = settings["fbr"]["cloudSandboxUrl"];
  std::string production = settings["fbr"]["cloudProductionUrl"];
  // Only the scheme and the path are checked. The two addresses differ by the /sandbox part, and
  // the production one must not contain it, or test and live invoices would go to the same place.
  EXPECT_TRUE(sandbox.starts_with("https://") && sandbox.ends_with("/sandbox/api/Live/PostData"))
      << sandbox;
  EXPECT_TRUE(production.starts_with("https://") && production.ends_with("/api/Live/PostData") &&
              production.find("/sandbox/") == std::string::npos)
      << production;
  // The row still holds the FBR production address, so the SRB address in the answer is put in
  // when the settings are read. Code that takes this column straight from the store sees the FBR
  // one.
  EXPECT_EQ(register_row()[0]["fbrCloudProductionUrl"], std::string(kFbrProductionEndpoint));
}

TEST_F(SettingsBinaryTest, InvoicingWithAFailingGovernancePolicySync) {
  // These variables are enough for the policy sync to be attempted, and it fails. get_settings()
  // still expects 200, so the failure may not stop the settings from being read.
  start(6, "invoicing",
        {{"POS_CLOUD_ORIGIN", "off"},
         {"CLOUDFLARE_ACCOUNT_ID", "account"},
         {"CLOUDFLARE_API_TOKEN", "token"},
         {"GOVERNANCE_D1_DATABASE_ID", "governance-db"}});
  Json settings = get_settings("?registerId=" + register_id_);
  // Invoicing tills do not require an open session, unlike the retail till above, and the failed
  // sync does not change that.
  EXPECT_EQ(settings["session"]["requireOpenSession"], false);
  // The log is read after the request, since that is when the warning is written. The match ends
  // at the colon because the reason behind it depends on how the call failed.
  auto lines = testing_support::read_log_lines(env_.app_data_dir());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("[WARN] [settings] governance tenant policy sync failed: ") != std::string::npos;
  }));
}

}  // namespace
}  // namespace pos
