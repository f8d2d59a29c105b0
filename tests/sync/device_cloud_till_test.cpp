// Enrolment, the move to a device credential and the governance refresh, through a started till
// whose cloud (device API, sync service and governance database) is a stub.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using namespace testing_support;

const std::string kKey = "k" + std::string(39, 'e');
// 4 + 64 = 68 bytes, the form in which the cloud issues a device credential.
const std::string kIssued = "dvc_" + std::string(64, '7');
const std::string kEnroll = "/api/devices/enroll";
// ACC and DB are the account and database ids the governance test puts in the till's environment;
// the two must match.
const std::string kD1Query = "/client/v4/accounts/ACC/d1/database/DB/query";

// Each test scripts the stub first and then starts the till, because the stub's origin and
// certificate reach the till through the environment it is started with. Checks go through the
// till's HTTP routes, the requests the stub recorded and, where needed, the tenant's database.
class DeviceCloudTill : public ::testing::Test {
 protected:
  void SetUp() override { stub_ = std::make_unique<StubCloud>(env_.root()); }
  // Points the till at the stub for both the cloud origin and the API address; extra entries are
  // appended after these.
  EnvList cloud_env(EnvList extra = {}) const {
    EnvList env = {{"POS_CLOUD_ORIGIN", stub_->origin()},
                   {"POS_API_URL", stub_->origin() + "/api"},
                   {"POS_CLOUD_CA_FILE", stub_->ca_file().string()},
                   {"COMPUTERNAME", "FRONT-TILL"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  void start(const EnvList& env) {
    till_ = std::make_unique<TillProcess>(env_, env);
    ASSERT_TRUE(till_->ready());
  }
  // Publishes a retail tenant and signs the owner in `logins` times; the last session's token.
  void publish_and_sign_in(int logins) {
    tenant_ = publish_tenant(*till_, 1);
    ASSERT_FALSE(tenant_.empty());
    // The folder is built from industry code 1, so it has to agree with the code given to
    // publish_tenant. It lets a test query the tenant's database directly.
    scope_ = env_.app_data_dir() / industry_folder_name(1) / tenant_;
    // The count decides how far the till gets: the first login fetches the sync key, the second
    // uses it to obtain a device credential. It must be at least 1, or token_ stays empty.
    for (int i = 0; i < logins; ++i) token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(token_.empty());
  }
  // The three answers form a chain: the session buys kKey, kKey buys kIssued, and kIssued is the
  // bearer for the self request that returns self_answer.
  void script_key_and_migration(const std::string& self_answer) {
    stub_->script("GET", "/api/sync/credential", stub_reply(200, R"({"token":")" + kKey + R"(","version":1})"));
    stub_->script("POST", "/api/devices/enroll-existing",
                  stub_reply(201, R"({"deviceId":"D-9","credential":")" + kIssued + R"("})"));
    stub_->script("GET", "/api/devices/self", stub_reply(200, self_answer));
  }
  std::vector<StubRequest> requests_to(const std::string& path) const {
    std::vector<StubRequest> found;
    for (const StubRequest& request : stub_->requests()) {
      // Compares the path without its query. With no '?' find gives npos and substr keeps the
      // whole target.
      if (request.target.substr(0, request.target.find('?')) == path) found.push_back(request);
    }
    return found;
  }
  Json enrol(const std::string& body, unsigned expected_status) {
    TestResponse answer = till_->send("POST", "/api/onboarding/enroll", body);
    EXPECT_EQ(answer.status, expected_status) << body << " " << answer.body;
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
    // status mismatch above is what gets reported.
    return Json::parse(answer.body, nullptr, false);
  }
  Json features() {
    // Needs token_, so a login has to come first. The query asks the till to refresh from
    // governance before it answers.
    TestResponse answer = till_->send("GET", "/api/settings/features?refresh=governance", "", token_);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body, nullptr, false);
  }

  // Members are destroyed in reverse order, so the till goes before the stub it calls and before
  // the environment it was built with.
  TempStoreEnv env_;
  std::unique_ptr<StubCloud> stub_;
  std::unique_ptr<TillProcess> till_;
  std::string tenant_;
  std::string token_;
  std::filesystem::path scope_;
};

TEST_F(DeviceCloudTill, EnrolsWithASetupCode) {
  // Answers are used up in order, one for each enrolment that reaches the cloud. The blank code
  // below uses none, so the first 201 goes to the first real code.
  stub_->script_sequence(
      "POST", kEnroll,
      {stub_reply(201, R"({"deviceId":7,"credential":")" + kIssued +
                           R"(","posApiUrl":"https://pos.test/api","tenant":{"tenantId":"t-1"},"stores":[{"id":"s1"}]})"),
       stub_reply(403, R"({"message":"bad code"})"), stub_reply(200, "{}"),
       stub_reply(201, R"({"deviceId":7,"credential":"dvc_)" + std::string(63, '7') + R"(F","posApiUrl":"https://p"})"),
       stub_reply(201, R"({"deviceId":7,"credential":")" + kIssued + R"("})")});
  start(cloud_env());

  // A code of blanks only is rejected by the till itself, with 400 and no request.
  Json answer = enrol(R"({"code":"  "})", 400);
  EXPECT_EQ(answer["error"], "invalid_code");
  EXPECT_EQ(answer["message"], "Enter the setup code.");
  EXPECT_TRUE(stub_->requests().empty());

  answer = enrol(R"({"code":" AB-12 "})", 200);
  // The reply repeats the cloud's answer except for the credential, which is not handed to the
  // caller.
  EXPECT_EQ(answer, Json::parse(R"({"deviceId":7,"posApiUrl":"https://pos.test/api","tenant":{"tenantId":"t-1"},"stores":[{"id":"s1"}]})"));
  ASSERT_EQ(stub_->requests().size(), 1u);
  // The code is sent trimmed, and the device name comes from COMPUTERNAME. No authorization header
  // goes along, as the till has no credential yet.
  EXPECT_EQ(stub_->requests()[0].body, R"({"appVersion":"0.1.0","code":"AB-12","deviceName":"FRONT-TILL","platform":"windows"})");
  EXPECT_EQ(stub_->requests()[0].header("authorization"), nullptr);

  // The cloud's 403 and its message are passed through to the caller.
  answer = enrol(R"({"code":"AB-12"})", 403);
  EXPECT_EQ(answer["error"], "device_enrolment_failed");
  EXPECT_EQ(answer["message"], "bad code");
  answer = enrol(R"({"code":"AB-12"})", 502);
  // A 200 is not taken as an enrolment, although it is a success status; the till turns it into a
  // 502.
  EXPECT_EQ(answer["message"], "Cloud request failed with HTTP 200.");
  // The two answers left are both 201. One credential has the right length, 4 + 63 + 1 = 68, but
  // ends in a capital F; the other answer lacks posApiUrl.
  for (int invalid = 0; invalid < 2; ++invalid) {
    answer = enrol(R"({"code":"AB-12"})", 502);
    EXPECT_EQ(answer["error"], "device_enrolment_failed");
    EXPECT_EQ(answer["message"], "The cloud returned an invalid enrolment.");
  }
}

TEST_F(DeviceCloudTill, AClosedCloudPortIsUnreachable) {
  // The stub's origin is left out, so the request cannot land there.
  start({{"COMPUTERNAME", "FRONT-TILL"}});
  Json answer = enrol(R"({"code":"AB-12"})", 503);
  EXPECT_EQ(answer["error"], "cloud_unreachable");
  const std::string message = answer.value("message", "");
  // Only the start and the closing bracket are compared, because the transport's own error text
  // stands between them.
  EXPECT_TRUE(message.starts_with("Could not reach the Quorvel cloud. Check the internet connection and try again. "
                                  "(cloud request failed: "))
      << message;
  EXPECT_TRUE(message.ends_with(")")) << message;
}

TEST_F(DeviceCloudTill, LoginsFetchTheKeyThenMoveToADeviceCredentialThatGovernanceUses) {
  script_key_and_migration(
      R"({"tenant":{"industry":1,"selectedModules":"[\" Checkout \",\"\"]"},)"
      R"("policy":[{"key":"tax.mode","value":"inclusive","updatedAt":1700000000000}]})");
  start(cloud_env());
  publish_and_sign_in(1);
  std::vector<StubRequest> fetched = requests_to("/api/sync/credential");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(*fetched[0].header("authorization"), "Bearer " + token_);
  // The first login had no key to enrol with when it began, so it ends with the fetch; the move
  // waits for the next login.
  EXPECT_TRUE(requests_to("/api/devices/enroll-existing").empty());

  token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
  std::vector<StubRequest> migrated = requests_to("/api/devices/enroll-existing");
  ASSERT_EQ(migrated.size(), 1u);
  EXPECT_EQ(*migrated[0].header("authorization"), "Bearer " + kKey);
  Json sent = Json::parse(migrated[0].body);
  // The till's industry code 1 goes out as the name "retail".
  EXPECT_EQ(sent["industry"], "retail");
  EXPECT_EQ(sent["deviceName"], "FRONT-TILL");

  Json flags = features();
  EXPECT_EQ(flags["EnableCheckout"], true) << flags.dump();
  EXPECT_EQ(flags["EnableInventory"], false) << flags.dump();
  TestResponse settings = till_->send("GET", "/api/settings", "", token_);
  ASSERT_EQ(settings.status, 200u) << settings.body;
  // Reads the row directly because the source column shows that governance, not a user, set the
  // value.
  Result<std::vector<Json>> rows =
      query_rows_json(scope_, "SELECT value, updated_source AS source FROM tenant_settings WHERE key = 'tax.mode'", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["value"], "inclusive");
  EXPECT_EQ((*rows)[0]["source"], "governance");
  // The background sync the features route started, and the settings refresh, used the cached answer.
  ASSERT_EQ(requests_to("/api/devices/self").size(), 1u);
  EXPECT_EQ(*requests_to("/api/devices/self")[0].header("authorization"), "Bearer " + kIssued);
}

TEST_F(DeviceCloudTill, AnotherIndustrysModulesAreNeverStored) {
  // The answer names industry 5 while the till was published with 1. Had its list been applied,
  // EnableInventory would be false, as it is above when the list lacks inventory.
  script_key_and_migration(R"({"tenant":{"industry":5,"selectedModules":["front-desk"]}})");
  start(cloud_env());
  publish_and_sign_in(2);
  // Without the device credential the self request would not be made, and the check on the flag
  // would prove nothing.
  ASSERT_EQ(requests_to("/api/devices/enroll-existing").size(), 1u);
  Json flags = features();
  EXPECT_EQ(flags["EnableInventory"], true) << flags.dump();
  // Shows that the answer was fetched and then passed over, not that the refresh was skipped.
  EXPECT_EQ(requests_to("/api/devices/self").size(), 1u);
}

TEST_F(DeviceCloudTill, WithoutADeviceCredentialTheModulesComeFromTheGovernanceDatabase) {
  // No sync key is scripted here, so the till never gets a device credential and has to query the
  // database. The module list is again a JSON array inside a string.
  stub_->script("POST", kD1Query,
                stub_reply(200, R"({"success":true,"result":[{"success":true,"results":[{"industry_code":1,)"
                                R"("selected_modules":"[\"checkout\"]"}]}]})"));
  start(cloud_env({{"CLOUDFLARE_ACCOUNT_ID", "ACC"},
                   {"CLOUDFLARE_API_TOKEN", "TOKEN"},
                   {"GOVERNANCE_D1_DATABASE_ID", "DB"},
                   {"CLOUDFLARE_API_BASE_URL", stub_->origin()}}));
  publish_and_sign_in(1);
  Json flags = features();
  EXPECT_EQ(flags["EnableInventory"], false) << flags.dump();
  std::vector<StubRequest> queries = requests_to(kD1Query);
  // Other statements may be posted to the same path, so the modules query is picked out by its SQL
  // text.
  auto modules = std::find_if(queries.begin(), queries.end(), [](const StubRequest& request) {
    return request.body.find("FROM tenants") != std::string::npos;
  });
  ASSERT_NE(modules, queries.end());
  // The tenant id is the only bound parameter, which limits the lookup to this till's own tenant.
  EXPECT_EQ(Json::parse(modules->body)["params"], Json::array({tenant_}));
  EXPECT_EQ(*modules->header("authorization"), "Bearer TOKEN");
}

}  // namespace
}  // namespace pos
