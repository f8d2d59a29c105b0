// The feature profile and the module choice as the front end meets them: the till executable on a
// free loopback port, set up through its own API.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using namespace testing_support;

// Every test drives its own till process over HTTP and compares the answers with the files and
// rows that process leaves in its tenant's folder.
class FeatureSettingsBinaryTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the process must be ready before it can take a tenant, and the
  // store path needs the id that publishing returns. The folder must be the one the till uses for
  // the given industry, or the store reads look in the wrong place.
  void start(int64_t industry, const std::string& folder, const EnvList& extra_env = {}) {
    till_ = std::make_unique<TillProcess>(env_, extra_env);
    ASSERT_TRUE(till_->ready());
    tenant_ = publish_tenant(*till_, industry);
    ASSERT_FALSE(tenant_.empty());
    scope_ = env_.app_data_dir() / folder / tenant_;
    owner_token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(owner_token_.empty());
  }
  Json get_features(const std::string& query = "") {
    testing_support::TestResponse response =
        till_->send("GET", "/api/settings/features" + query, "", owner_token_);
    EXPECT_EQ(response.status, 200u) << response.body;
    // The unparsed text is kept so that a test can check the order in which the keys were sent.
    raw_body_ = response.body;
    return Json::parse(response.body);
  }
  // Reads the store from the test process while the till is still running. A failed query is
  // reported and gives an empty list.
  std::vector<Json> store_rows(const std::string& sql) {
    auto found = query_rows_json(scope_, sql, {});
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().message);
    return found.ok() ? *found : std::vector<Json>{};
  }

  TempStoreEnv env_;
  std::unique_ptr<TillProcess> till_;
  std::string tenant_;
  fs::path scope_;
  std::string owner_token_;
  std::string raw_body_;
};

TEST_F(FeatureSettingsBinaryTest, RetailProfileAndTheOwnersModuleChoice) {
  start(1, "retail");
  Json profile = get_features();
  EXPECT_EQ(profile["navSections"][0], "overview");
  for (const Json& section : profile["navSections"]) EXPECT_NE(section, "dashboard");
  EXPECT_EQ(profile["EnableSettings"], true);
  EXPECT_EQ(profile["industryName"], "Retail");
  EXPECT_EQ(profile["label"], "Retail");
  EXPECT_EQ(profile["dashboardTitle"], "POS Dashboard");
  EXPECT_EQ(profile["roleLabels"],
            (Json{{"1", "Owner"}, {"2", "Manager"}, {"3", "Cashier"}, {"4", "Staff"}}));
  // A reverse search from position 0 can match only at the very start, so this requires the first
  // key of the answer to begin with Enable.
  EXPECT_EQ(raw_body_.rfind(R"({"Enable)", 0), 0u) << raw_body_.substr(0, 40);
  // Each stored flag has to appear twice in the answer, at the top level and under features. The
  // store keeps the text true or false, whereas the answer has JSON booleans, hence the
  // comparison.
  for (const Json& row : store_rows("SELECT key, value FROM feature_flags")) {
    std::string key = row["key"];
    EXPECT_EQ(profile[key], row["value"] == "true") << key;
    EXPECT_EQ(profile["features"][key], row["value"] == "true") << key;
  }

  // Whole rows are kept, sorted by key, so that after the refused requests a change in any column
  // would show and the row order cannot cause a difference.
  std::string before_flags = Json(store_rows("SELECT * FROM feature_flags ORDER BY key")).dump();
  std::string before_settings = Json(store_rows("SELECT * FROM tenant_settings ORDER BY key")).dump();
  struct Case {
    const char* body;
    unsigned status;
    const char* code;
    const char* message;
  };
  // The key with blanks and a capital is refused here, although the flag name lookup accepts that
  // spelling. The tables key is refused for retail but accepted in the restaurant test below, so
  // the answer depends on the industry.
  const Case cases[] = {
      {"{}", 400, "invalid_modules", "moduleKeys must be an array."},
      {R"({"moduleKeys":[1]})", 400, "invalid_modules", "Every module key must be a string."},
      {R"({"moduleKeys":[" Register "]})", 400, "invalid_modules",
       "A module is not supported by this POS vertical."},
      {R"({"moduleKeys":["tables"]})", 400, "invalid_modules",
       "A module is not supported by this POS vertical."},
  };
  for (const Case& c : cases) {
    testing_support::TestResponse response = till_->send("PUT", "/api/settings/modules", c.body, owner_token_);
    EXPECT_EQ(response.status, c.status) << c.body << " " << response.body;
    Json error = Json::parse(response.body);
    EXPECT_EQ(error["error"], c.code) << c.body;
    if (c.message != nullptr) {
      EXPECT_EQ(error["message"], c.message) << c.body;
    }
  }
  EXPECT_EQ(Json(store_rows("SELECT * FROM feature_flags ORDER BY key")).dump(), before_flags);
  EXPECT_EQ(Json(store_rows("SELECT * FROM tenant_settings ORDER BY key")).dump(), before_settings);

  // The cashier is signed in, so the refusal has to be a 403 about the role and not a 401 about
  // the login.
  ASSERT_FALSE(create_user(*till_, owner_token_, "cashier@till.test", 3, "cashier-pass").empty());
  std::string cashier = sign_in(*till_, "cashier@till.test", "cashier-pass");
  testing_support::TestResponse refused =
      till_->send("PUT", "/api/settings/modules", R"({"moduleKeys":["checkout"]})", cashier);
  EXPECT_EQ(refused.status, 403u) << refused.body;
  EXPECT_EQ(Json::parse(refused.body)["error"], "owner_required");
}

// A restaurant created on this till, no cloud anywhere: the owner's choice is stored here and kept
// for the cloud, each toggle changing only its own module.
TEST_F(FeatureSettingsBinaryTest, ALocallyCreatedRestaurantChangesItsModulesWithNoCloud) {
  start(4, "restaurant");
  Json profile = get_features();
  EXPECT_EQ(profile["EnableTableManagement"], true);
  EXPECT_EQ(profile["EnableKitchenDisplay"], true);

  // These keys are in both choices. The two lists differ only in their last key, orders in the
  // first and tables in the second.
  const std::vector<std::string> kept = {"dashboard", "quick-order", "kitchen", "inventory", "categories",
                                         "transactions", "register", "payments", "customers", "reports",
                                         "users", "audit", "settings", "sync"};
  std::vector<std::string> without_tables = kept;
  without_tables.push_back("orders");
  std::vector<std::string> with_tables = kept;
  with_tables.push_back("tables");
  // The order matters: the first request turns tables off and the second turns them on again and
  // orders off. The checks below expect the state after the second.
  for (const auto& keys : {without_tables, with_tables}) {
    testing_support::TestResponse response =
        till_->send("PUT", "/api/settings/modules", Json{{"moduleKeys", keys}}.dump(), owner_token_);
    ASSERT_EQ(response.status, 200u) << response.body;
  }
  profile = get_features();
  EXPECT_EQ(profile["EnableTableManagement"], true);
  EXPECT_EQ(profile["EnableOrders"], false);
  for (const char* flag : {"EnableKitchenDisplay", "EnableCustomerManagement", "EnableReports", "EnableAudit",
                           "EnableQuickOrder", "EnableSettings"}) {
    EXPECT_EQ(profile[flag], true) << flag;
  }
  // Kept for the cloud: the last choice, "settings" once.
  std::ifstream pending(scope_ / "modules-pending-cloud.json");
  ASSERT_TRUE(pending.good());
  Json choice = Json::parse(pending);
  EXPECT_EQ(choice["industry"], 4);
  // Arrays are compared with their order, so the file must hold the keys just as they were sent.
  EXPECT_EQ(choice["moduleKeys"], Json(with_tables));
}

// No module choice is sent, so these are the flags the till sets up for industry 6 by itself.
TEST_F(FeatureSettingsBinaryTest, InvoicingHasNoRegisterSessions) {
  start(6, "invoicing");
  Json profile = get_features();
  EXPECT_EQ(profile["industry"], 6);
  EXPECT_EQ(profile["EnableRegisterSessions"], false);
  EXPECT_EQ(profile["features"]["EnableRegisterSessions"], false);
  EXPECT_EQ(profile["EnableInvoicing"], true);
}

// The level and the tag are part of the search, so the same words logged at another level do not
// count. Callers pass only the start of the message, which leaves the error detail after the colon
// open.
bool log_holds(const fs::path& app_data, const std::string& text) {
  auto lines = testing_support::read_log_lines(app_data);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("[WARN] [features] " + text) != std::string::npos;
  });
}

// With the governance settings filled in, both syncs are attempted and both fail, yet the request
// must still get a 200 with the normal retail profile.
TEST_F(FeatureSettingsBinaryTest, AFailedGovernanceSyncIsOnlyLogged) {
  start(1, "retail",
        {{"POS_CLOUD_ORIGIN", "off"},
         {"CLOUDFLARE_ACCOUNT_ID", "account"},
         {"CLOUDFLARE_API_TOKEN", "token"},
         {"GOVERNANCE_D1_DATABASE_ID", "governance-db"}});
  Json profile = get_features("?refresh=governance");
  EXPECT_EQ(profile["industryName"], "Retail");
  // Checked without waiting, because the foreground sync has to be over before the answer is sent.
  EXPECT_TRUE(log_holds(env_.app_data_dir(), "foreground governance feature sync failed: "));
  // The background sync ends on its own thread after the answer: wait for the log to change until
  // its line is there.
  fs::path logs = env_.app_data_dir() / "logs";
  // The watch is in place before the loop first reads the log. A line written between that read
  // and the poll leaves an event waiting, so the poll returns at once and the line is not missed.
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, logs.c_str(), IN_MODIFY | IN_CREATE), 0);
  const std::string background = "background governance feature sync failed: ";
  while (!log_holds(env_.app_data_dir(), background)) {
    pollfd changed{watch, POLLIN, 0};
    // Gives up after 20 seconds without a change in the folder. The time starts again with each
    // change, so it does not limit the whole wait.
    if (::poll(&changed, 1, 20'000) <= 0) break;
    char events[4096];
    // Takes the waiting events off the queue, as otherwise the next poll would return at once.
    // Their content does not matter because the log is read again in full.
    if (::read(watch, events, sizeof events) <= 0) break;
  }
  ::close(watch);
  // The loop can also end by timeout or error, so this last look decides the result.
  EXPECT_TRUE(log_holds(env_.app_data_dir(), background));
}

}  // namespace
}  // namespace pos
