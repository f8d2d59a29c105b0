// Saving the settings screen over HTTP on a published retail till: who may save, who may change
// the tax and where fiscal submissions go, one signed-in user at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;

// Drives a real till process over HTTP and then opens its store directly to see what was written.
// SetUp publishes the tenant first, because the users, the register and the store folder all
// depend on it.
class SettingsUpdateBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    till_ = std::make_unique<TillProcess>(env_);
    ASSERT_TRUE(till_->ready());
    std::string tenant = publish_tenant(*till_, 1);
    ASSERT_FALSE(tenant.empty());
    // The store lies under the industry's folder and then the tenant's id; "retail" has to agree
    // with the industry code 1 passed above.
    scope_ = env_.app_data_dir() / "retail" / tenant;
    // This token serves the rest of SetUp, so no other user may sign in before the last request
    // that uses it.
    std::string owner = as_owner();
    manager_id_ = create_user(*till_, owner, "manager@till.test", 2, "manager-pass");
    ASSERT_FALSE(manager_id_.empty());
    ASSERT_FALSE(create_user(*till_, owner, "cashier@till.test", 3, "cashier-pass").empty());
    testing_support::TestResponse context = till_->send("GET", "/api/terminals/context", "", owner);
    ASSERT_EQ(context.status, 200u) << context.body;
    // The register is made by the till, so its id has to be asked for before any settings request
    // can name it.
    register_id_ = Json::parse(context.body)["registers"][0]["id"].get<std::string>();
  }

  // The till keeps one session: signing in ends the one before.
  std::string as_owner() { return sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword); }
  std::string as_manager() { return sign_in(*till_, "manager@till.test", "manager-pass"); }
  std::string as_cashier() { return sign_in(*till_, "cashier@till.test", "cashier-pass"); }

  // An empty token stands for a caller who is not signed in.
  testing_support::TestResponse put(const Json& body, const std::string& token) {
    return till_->send("PUT", "/api/settings?registerId=" + register_id_, body.dump(), token);
  }
  // The manager's copy of the screen: what GET answers, without branding.
  Json screen_copy(const std::string& token) {
    testing_support::TestResponse read = till_->send("GET", "/api/settings?registerId=" + register_id_, "", token);
    EXPECT_EQ(read.status, 200u) << read.body;
    Json copy = Json::parse(read.body);
    copy.erase("branding");
    return copy;
  }
  // The message is compared only when one is given. Reading with a default makes a missing member
  // fail the comparison instead of throwing.
  static void expect_error(const testing_support::TestResponse& response, unsigned status, const std::string& code,
                           const std::string& message = {}) {
    EXPECT_EQ(response.status, status) << response.body;
    Json error = Json::parse(response.body);
    EXPECT_EQ(error.value("error", ""), code) << response.body;
    if (!message.empty()) {
      EXPECT_EQ(error.value("message", ""), message);
    }
  }
  // Both tables that these saves write, ordered by their first column so that two snapshots can be
  // compared directly. A failed query leaves null in place of the rows.
  Json stored() {
    Json out = Json::object();
    for (const char* table : {"hardware_configs", "tenant_settings"}) {
      auto found = query_rows_json(scope_, std::string("SELECT * FROM ") + table + " ORDER BY 1", {});
      EXPECT_TRUE(found.ok());
      out[table] = found.ok() ? Json(*found) : Json();
    }
    return out;
  }
  // `column` is the camel-case name that the query helper gives, such as "drawerPin", not the SQL
  // name.
  Json register_column(const std::string& column) {
    auto found = query_rows_json(scope_, "SELECT * FROM hardware_configs WHERE register_id = ?1",
                                 {register_id_});
    EXPECT_TRUE(found.ok() && found->size() == 1u);
    return found.ok() && found->size() == 1u ? found->front()[column] : Json();
  }

  // Declared before `till_`, which is built from it, so it is destroyed after the process object.
  TempStoreEnv env_;
  std::unique_ptr<TillProcess> till_;
  std::filesystem::path scope_;
  std::string manager_id_;
  std::string register_id_;
};

TEST_F(SettingsUpdateBinaryTest, WhoMaySaveWhat) {
  expect_error(put(Json::object(), ""), 401, "invalid_session");
  expect_error(put(Json::object(), as_cashier()), 403, "manager_required");

  std::string manager = as_manager();
  // Sending the member at all counts as changing branding, even with a null value; this is why the
  // manager's copy leaves it out.
  expect_error(put(Json{{"branding", nullptr}}, manager), 403, "owner_required",
               "Only the owner account can change receipt branding.");
  Json copy = screen_copy(manager);
  // The copy carries the tax and fiscal sections unchanged. A manager may send them back, since
  // the permission is asked for a changed value and not for the section's presence.
  EXPECT_EQ(put(copy, manager).status, 200u);
  Json everyday = copy;
  everyday["hardware"]["drawerPin"] = 3;
  everyday["pricing"]["useLastUsedPrice"] = true;
  testing_support::TestResponse saved = put(everyday, manager);
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(Json::parse(saved.body)["hardware"]["drawerPin"], 3);
  EXPECT_EQ(register_column("drawerPin"), 3);

  // Taken after the everyday save, so it holds the drawer pin 3 and the price option just stored.
  Json before = stored();
  for (auto [section, member, value] :
       {std::tuple{"fbr", "cloudProductionUrl", "https://collector.example/PostData"},
        std::tuple{"fbr", "cloudToken", "stolen-route"},
        std::tuple{"tax", "mode", "universal_exempt"}}) {
    // Each body is the first copy with one fiscal value changed. That copy is older than the
    // everyday save, so equal snapshots also show that the ordinary values of a refused request
    // are not written.
    Json body = copy;
    body[section][member] = value;
    expect_error(put(body, manager), 403, "fiscal_settings_forbidden",
                 "Only a user with the settings.fiscal_tax.manage permission can change tax or "
                 "fiscal endpoint settings.");
    EXPECT_EQ(stored(), before) << member;
  }

  // This sign-in ends the manager's session, so `manager` has to be filled by a new sign-in before
  // it is used again.
  std::string owner = as_owner();
  Json endpoint = screen_copy(owner);
  endpoint["fbr"]["cloudProductionUrl"] = "https://collector.example/PostData";
  EXPECT_EQ(put(endpoint, owner).status, 200u);
  EXPECT_EQ(register_column("fbrCloudProductionUrl"), "https://collector.example/PostData");

  // Once the owner grants the key, the manager's change goes through.
  testing_support::TestResponse granted =
      till_->send("PUT", "/api/users/" + manager_id_ + "/permission-overrides/settings.fiscal_tax.manage",
                  R"({"isAllowed":true})", owner);
  ASSERT_EQ(granted.status, 200u) << granted.body;
  manager = as_manager();
  // Read again after the owner's save: the older copy would carry the previous production address
  // and so send a second change along with the tax mode.
  Json tax = screen_copy(manager);
  tax["tax"]["mode"] = "universal_exempt";
  testing_support::TestResponse changed = put(tax, manager);
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(Json::parse(changed.body)["tax"]["mode"], "universal_exempt");
}

}  // namespace
}  // namespace pos
