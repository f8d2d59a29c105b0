// A fresh till joins an existing cloud tenant through its own API: setup code, binding, the owner's
// cloud password, and the device credential on later cloud calls.
#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/base/json.h"
#include "core/local_db/store_scope.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using namespace testing_support;

// The stub hands this out on enrolment; the tests then look for it in the authorization header of
// later cloud calls.
const std::string kCredential = "dvc_" + std::string(64, 'c');
// Differs from kCredential, so a request that carried this token instead of the device credential
// would fail the header check.
const std::string kKey = "k" + std::string(39, 'e');

// Builds the cloud's answer to a binding: one store with one terminal, listed under its store id,
// and two users. The owner's hash comes from the till's own hashing function, so the password
// cloud-pass-1 can be checked against it after binding; the second user has neither a hash nor a
// full name.
std::string cloud_binding() {
  Json users = Json::array();
  users.push_back({{"id", "U1"}, {"email", "owner@cafe.pk"}, {"fullName", "Owner"}, {"role", 1},
                   {"passwordHash", hash_local_password("cloud-pass-1")}, {"storeId", "S1"}});
  users.push_back({{"id", "U2"}, {"email", "cash@cafe.pk"}, {"role", 3}, {"storeId", "S1"}});
  return Json{{"tenant", {{"tenantId", "T1"}, {"displayName", "Cafe One"}, {"industry", 4}}},
              {"stores", {{{"id", "S1"}, {"name", "Main"}, {"isActive", true}}}},
              {"terminalsByStoreId", {{"S1", {{{"id", "R1"}, {"storeId", "S1"}, {"displayName", "Front"}}}}}},
              {"users", users},
              {"register", {{"id", "R1"}, {"displayName", "Front"}}}}
      .dump();
}

class BindExistingTill : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub must exist before the till starts, because the till learns the stub's address and
    // CA file from its environment. Both replies are scripted by then as well.
    stub_ = std::make_unique<StubCloud>(env_.root());
    stub_->script("POST", "/api/devices/enroll",
                  stub_reply(201, R"({"deviceId":"D-7","credential":")" + kCredential + R"(","posApiUrl":")" +
                                      stub_->origin() + R"(/api"})"));
    stub_->script("POST", "/api/devices/bind", stub_reply(200, cloud_binding()));
    till_ = std::make_unique<TillProcess>(env_, EnvList{{"POS_CLOUD_ORIGIN", stub_->origin()},
                                                        {"POS_API_URL", stub_->origin() + "/api"},
                                                        {"POS_CLOUD_CA_FILE", stub_->ca_file().string()}});
    ASSERT_TRUE(till_->ready());
  }
  // Matches any part of the target, so "/sync/modules" also finds "/api/sync/modules". The result
  // holds copies, unaffected by requests that arrive later.
  std::vector<StubRequest> requests_to(const std::string& path) const {
    std::vector<StubRequest> found;
    for (const StubRequest& request : stub_->requests()) {
      if (request.target.find(path) != std::string::npos) found.push_back(request);
    }
    return found;
  }
  // The tenant id is padded with blanks on purpose; the answer and the folder name must show a
  // plain T1. The token stays empty until someone can sign in.
  TestResponse bind(const std::string& token = {}) {
    return till_->send("POST", "/api/onboarding/bind-existing",
                       R"({"tenantId":" T1 ","storeId":"S1","registerId":"R1"})", token);
  }

  // Members are destroyed in reverse order: first the till, then the stub it talks to, and last
  // the folders both use.
  TempStoreEnv env_;
  std::unique_ptr<StubCloud> stub_;
  std::unique_ptr<TillProcess> till_;
};

TEST_F(BindExistingTill, JoinsTheTenantAndSyncsUnderTheDeviceCredential) {
  // Without a setup code the till holds no credential for the cloud, so it refuses the binding
  // itself and sends no request.
  TestResponse answer = bind();
  EXPECT_EQ(answer.status, 400u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["error"], "setup_code_required");
  EXPECT_TRUE(requests_to("/api/devices/bind").empty());

  // Enrolling exchanges the code for the credential, which the bind request below must then carry.
  ASSERT_EQ(till_->send("POST", "/api/onboarding/enroll", R"({"code":"AB-12"})").status, 200u);
  answer = bind();
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json status = Json::parse(answer.body);
  EXPECT_EQ(status["state"], "Bound");
  EXPECT_EQ(status["tenantId"], "T1");
  EXPECT_EQ(status["industry"], 4);
  EXPECT_EQ(status["storeId"], "S1");
  EXPECT_EQ(status["terminalId"], "R1");
  std::vector<StubRequest> binds = requests_to("/api/devices/bind");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(*binds[0].header("authorization"), "Bearer " + kCredential);
  // The whole body is compared, so the names and order of its keys matter. Fields the caller left
  // out are sent as null or false, and the tenant id is not sent at all.
  EXPECT_EQ(binds[0].body,
            R"({"isPrimaryInventory":false,"newUser":null,"registerDisplayName":null,"registerId":"R1",)"
            R"("registerSerialHint":null,"storeId":"S1"})");

  const fs::path base = env_.app_data_dir();
  // Industry 4 maps to the restaurant folder. The store must end up under T1 and the onboarding
  // folder must be gone, so nothing of the pending state remains beside the bound tenant.
  EXPECT_TRUE(fs::exists(base / "restaurant" / "T1" / kStoreFileName));
  EXPECT_EQ(read_whole_file(base / "restaurant" / "active-tenant.txt"), "T1");
  // Compares only the first character, so whatever follows the code in the file does not matter
  // here.
  EXPECT_EQ(read_whole_file(base / "active-industry.txt").substr(0, 1), "4");
  EXPECT_FALSE(fs::exists(base / "_onboarding"));

  // The owner signs in with the cloud password, which works only if the binding stored the user
  // and the hash from the cloud's answer.
  const std::string token = sign_in(*till_, "owner@cafe.pk", "cloud-pass-1");
  ASSERT_FALSE(token.empty());
  stub_->script("POST", "/api/sync/modules", stub_reply(200, R"({"ok":true})"));
  stub_->script("GET", "/api/sync/credential", stub_reply(200, R"({"token":")" + kKey + R"(","version":1})"));
  TestResponse modules = till_->send("PUT", "/api/settings/modules", R"({"moduleKeys":["dashboard"]})", token);
  EXPECT_EQ(modules.status, 200u) << modules.body;
  std::vector<StubRequest> synced = requests_to("/sync/modules");
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(*synced[0].header("authorization"), "Bearer " + kCredential);

  // A bound till takes no second tenant: the cloud never hears of the second bind.
  ASSERT_EQ(till_->send("POST", "/api/onboarding/enroll", R"({"code":"AB-13"})", token).status, 200u);
  answer = bind(token);
  EXPECT_EQ(answer.status, 409u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["error"], "tenant_already_bound");
  EXPECT_EQ(requests_to("/api/devices/bind").size(), 1u);
}

}  // namespace
}  // namespace pos
