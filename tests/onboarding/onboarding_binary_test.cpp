// A fresh till executable set up through its local API alone: publish, then the owner logs in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::read_whole_file;

// Runs the real executable on a temporary data folder and talks to it over HTTP, with a new
// process and folder for each test. Requests go through send, while the tests also look at the
// files the process leaves in the folder. Members are destroyed in reverse order, so till_ goes
// before env_, the folder the process works in.
class OnboardingBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    till_ = testing_support::start_till_on_free_port(env_, port_);
    // The start helper fills in port_, and 0 means that no till is listening. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_NE(port_, 0);
  }

  // Opens a new connection per request, so no state is carried between calls except the token
  // passed in. An empty token sends no Authorization header at all.
  testing_support::TestResponse send(const std::string& method, const std::string& target,
                                     const std::string& body = {}, const std::string& token = {}) {
    testing_support::TestConnection connection(port_);
    testing_support::HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                                           {"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testing_support::TestResponse response = connection.send(method, target, headers, body);
    // Placed here so that each answer a test receives, errors included, is checked for leaked
    // password hashes.
    EXPECT_EQ(response.body.find("passwordHash"), std::string::npos) << target;
    return response;
  }

  testing_support::TempStoreEnv env_;
  uint16_t port_ = 0;
  std::unique_ptr<testing_support::TillProcess> till_;
};

TEST_F(OnboardingBinaryTest, PublishThenTheOwnerLogsIn) {
  fs::path base = env_.app_data_dir();
  // The refused attempt comes first on purpose: it must leave the till in a condition where the
  // complete request below still succeeds.
  testing_support::TestResponse no_owner = send("POST", "/api/onboarding/publish", R"({"industry":2})");
  EXPECT_EQ(no_owner.status, 400);
  EXPECT_EQ(Json::parse(no_owner.body)["error"], "owner_user_required");

  testing_support::TestResponse published = send(
      "POST", "/api/onboarding/publish",
      R"({"displayName":"Shifa","industry":2,"ownerFullName":"Owner One",)"
      R"("ownerEmail":"owner@shifa.pk","ownerPassword":"secret-pass"})");
  ASSERT_EQ(published.status, 200) << published.body;
  Json status = Json::parse(published.body);
  EXPECT_EQ(status["state"], "Bound");
  std::string tenant = status["tenantId"];
  // Publishing with industry 2 puts the store in the pharmacy folder, under the tenant id from the
  // answer.
  fs::path scope = base / "pharmacy" / tenant;
  EXPECT_TRUE(fs::exists(scope / "pos-local.sqlite"));
  EXPECT_TRUE(fs::exists(base / "pharmacy" / "active-tenant.txt"));
  // Compares the first character only, so whatever follows the code in the file, such as a line
  // break, does not matter.
  EXPECT_EQ(read_whole_file(base / "active-industry.txt").substr(0, 1), "2");
  // The folder of the first start must be gone once the till has its tenant's own store.
  EXPECT_FALSE(fs::exists(base / "_onboarding"));

  testing_support::TestResponse login = send("POST", "/api/auth/login",
                                  R"({"identifier":"owner@shifa.pk","password":"secret-pass"})");
  ASSERT_EQ(login.status, 200) << login.body;
  Json session = Json::parse(login.body);
  // Accepts the token under either field name, preferring accessToken; if neither is present the
  // empty text fails the next check.
  std::string token = session.value("accessToken", session.value("token", ""));
  ASSERT_FALSE(token.empty()) << login.body;

  testing_support::TestResponse me = send("GET", "/api/auth/me", "", token);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_NE(me.body.find("owner@shifa.pk"), std::string::npos);

  // Sent with the owner's token, so that the 409 comes from the till being set up already and not
  // from a missing login.
  testing_support::TestResponse again = send("POST", "/api/onboarding/publish",
                                  R"({"ownerFullName":"X","ownerEmail":"x@y.z","ownerPassword":"12345678"})",
                                  token);
  EXPECT_EQ(again.status, 409) << again.body;
  testing_support::TestResponse status_again = send("GET", "/api/onboarding/status");
  EXPECT_EQ(status_again.status, 200);
  EXPECT_EQ(Json::parse(status_again.body)["tenantId"], tenant);

  // One row in each table shows that neither the refused first attempt nor the repeated publish
  // left a second tenant, store or user behind.
  for (const char* table : {"tenants", "stores", "locations", "registers", "terminals", "users"}) {
    auto rows = query_rows_json(scope, std::string("SELECT COUNT(*) AS n FROM ") + table, {});
    ASSERT_TRUE(rows.ok()) << table;
    EXPECT_EQ(rows->front()["n"], 1) << table;
  }
}

TEST_F(OnboardingBinaryTest, DraftRoutesAnswerOverHttp) {
  testing_support::TestResponse store = send("POST", "/api/onboarding/draft/stores", R"({"name":"Main"})");
  ASSERT_EQ(store.status, 200) << store.body;
  std::string store_id = Json::parse(store.body)["id"];
  // An empty object is enough to create a register; its id is what the later steps choose and
  // delete.
  testing_support::TestResponse reg = send("POST", "/api/onboarding/draft/stores/" + store_id + "/registers", "{}");
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string register_id = Json::parse(reg.body)["id"];
  testing_support::TestResponse staff = send("POST", "/api/onboarding/draft/stores/" + store_id + "/staff",
                                  R"({"fullName":"Cash","email":"c@x.pk","password":"cashier-pw"})");
  ASSERT_EQ(staff.status, 200);
  // The request gave no role, so 3 is the default the route fills in.
  EXPECT_EQ(Json::parse(staff.body)["role"], 3);
  testing_support::TestResponse chosen = send("POST", "/api/onboarding/draft/this-register",
                                   R"({"storeId":")" + store_id + R"(","registerId":")" + register_id + R"("})");
  ASSERT_EQ(chosen.status, 200);
  // The request calls it registerId and the answer terminalId, but both carry the same id.
  EXPECT_EQ(Json::parse(chosen.body)["terminalId"], register_id);
  testing_support::TestResponse draft = send("GET", "/api/onboarding/draft");
  ASSERT_EQ(draft.status, 200);
  EXPECT_TRUE(Json::parse(draft.body)["stores"][0]["terminals"][0]["isThisTerminal"].get<bool>());
  testing_support::TestResponse local = send("POST", "/api/onboarding/local-draft",
                                  R"({"ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":"12345678"})");
  EXPECT_EQ(local.status, 200) << local.body;
  // A successful delete answers 204, and it still works after the local draft has been submitted.
  EXPECT_EQ(send("DELETE", "/api/onboarding/draft/registers/" + register_id).status, 204);
  testing_support::TestResponse tenants = send("GET", "/api/onboarding/tenants?search=LOCAL");
  EXPECT_EQ(tenants.status, 200) << tenants.body;
}

}  // namespace
}  // namespace pos
