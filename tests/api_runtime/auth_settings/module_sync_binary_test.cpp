// The owner's module choice reaching the cloud: the till executable against a stub cloud, the
// onboarding sync key fetched with the owner's session and then presented for the module call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/http_client.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using namespace testing_support;

// The key is 45 characters long and distinctive, so finding it in a log or a header cannot be
// chance.
const std::string kKey = "onboarding-key-" + std::string(30, 'q');

class ModuleSyncBinaryTest : public ::testing::Test {
 protected:
  // The stub cloud has to exist first, because its address and certificate file go into the till's
  // environment. The tenant is published before the owner signs in, and the token from that
  // sign-in is used by the tests.
  void SetUp() override {
    stub_ = std::make_unique<StubCloud>(env_.root() / "stub");
    till_ = std::make_unique<TillProcess>(env_, EnvList{{"POS_CLOUD_ORIGIN", stub_->origin()},
                                                        {"POS_API_URL", stub_->origin() + "/api"},
                                                        {"POS_CLOUD_CA_FILE", stub_->ca_file().string()}});
    ASSERT_TRUE(till_->ready());
    tenant_ = publish_tenant(*till_, 1);
    ASSERT_FALSE(tenant_.empty());
    scope_ = env_.app_data_dir() / "retail" / tenant_;
    owner_token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(owner_token_.empty());
  }
  // The rows are sorted by key, so two snapshots can be compared as plain text.
  std::string flags() {
    auto found = query_rows_json(scope_, "SELECT key, value FROM feature_flags ORDER BY key", {});
    EXPECT_TRUE(found.ok());
    return found.ok() ? Json(*found).dump() : std::string();
  }
  // Joins the text of every .log file under the temporary folder, at any depth, so one search
  // covers them all.
  std::string all_logs() {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(env_.root())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      all += text.str();
    }
    return all;
  }

  // Members are destroyed in reverse order, so the till goes before the cloud it talks to, and the
  // temporary folder goes last.
  TempStoreEnv env_;
  std::unique_ptr<StubCloud> stub_;
  std::unique_ptr<TillProcess> till_;
  std::string tenant_;
  fs::path scope_;
  std::string owner_token_;
};

TEST_F(ModuleSyncBinaryTest, TheChoiceGoesToTheCloudWithAKeyFetchedWithTheOwnersSession) {
  stub_->script("GET", "/api/sync/credential", stub_reply(200, R"({"token":")" + kKey + R"(","version":1})"));
  stub_->script("POST", "/api/sync/modules", stub_reply(200, R"({"ok":true})"));
  // The login already asked for the key, before this cloud could give one.
  const size_t at_login = stub_->requests().size();
  EXPECT_EQ(at_login, 1u);
  TestResponse response = till_->send("PUT", "/api/settings/modules", R"({"moduleKeys":["checkout","inventory"]})", owner_token_);
  ASSERT_EQ(response.status, 200u) << response.body;
  Json profile = Json::parse(response.body);
  EXPECT_EQ(profile["EnableCheckout"], true);
  EXPECT_EQ(profile["EnableCustomerManagement"], false);

  // The till's background workers may reach this cloud meanwhile; the choice is the key's fetch and its post.
  const std::vector<StubRequest> all = stub_->requests();
  // Keeps the first fetch of the key and every module post. A second fetch is dropped because seen
  // is no longer empty by then, while a second post would be kept and fail the count of two.
  // targets lists every request after the login, kept or not, for the failure message.
  std::vector<StubRequest> seen;
  std::string targets;
  for (size_t i = at_login; i < all.size(); ++i) {
    const StubRequest& request = all[i];
    targets += request.method + " " + request.target + "; ";
    if (request.target == "/api/sync/modules" || (request.target == "/api/sync/credential" && seen.empty()))
      seen.push_back(request);
  }
  ASSERT_EQ(seen.size(), 2u) << targets;
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "GET /api/sync/credential");
  // header() returns a pointer that is null when the header is absent. The key is fetched with the
  // owner's token and no terminal id, while the module post carries the key itself and a terminal
  // id.
  EXPECT_EQ(*seen[0].header("authorization"), "Bearer " + owner_token_);
  EXPECT_EQ(seen[0].header("x-pos-terminal-id"), nullptr);
  EXPECT_EQ(seen[1].method + " " + seen[1].target, "POST /api/sync/modules");
  EXPECT_EQ(*seen[1].header("authorization"), "Bearer " + kKey);
  ASSERT_NE(seen[1].header("x-pos-terminal-id"), nullptr);
  const std::string terminal = *seen[1].header("x-pos-terminal-id");
  EXPECT_FALSE(terminal.empty());
  // "settings" was not in the owner's choice but is sent with it. The terminal id in the body must
  // equal the one in the header.
  EXPECT_EQ(seen[1].body,
            R"({"industry":1,"moduleKeys":["checkout","inventory","settings"],"terminalId":")" + terminal + R"("})");

  // Neither the key nor the owner's token may be written to a log.
  const std::string logs = all_logs();
  EXPECT_EQ(logs.find(kKey), std::string::npos);
  EXPECT_EQ(logs.find(owner_token_), std::string::npos);
}

// The cloud hands out the key but answers the module post with 500. The till then reports 502,
// passes on the cloud's status and body in its message, and leaves the stored flags unchanged.
TEST_F(ModuleSyncBinaryTest, ARefusalLeavesTheFlagsAsTheyWere) {
  stub_->script("GET", "/api/sync/credential", stub_reply(200, R"({"token":")" + kKey + R"("})"));
  stub_->script("POST", "/api/sync/modules", stub_reply(500, R"({"error":"down"})"));
  // Taken before the request, so the comparison at the end shows that nothing was stored on the
  // way to the refusal.
  const std::string before = flags();
  TestResponse response = till_->send("PUT", "/api/settings/modules", R"({"moduleKeys":["checkout","inventory"]})", owner_token_);
  EXPECT_EQ(response.status, 502u) << response.body;
  Json error = Json::parse(response.body);
  EXPECT_EQ(error["error"], "module_sync_failed");
  EXPECT_EQ(error["message"], R"(cloud rejected the request with HTTP 500: {"error":"down"})");
  EXPECT_EQ(flags(), before);
}

TEST_F(ModuleSyncBinaryTest, AChoiceMadeBeforeTheCloudLinkIsStoredAndSentOnceLinked) {
  // The cloud gives no key yet: the tenant was made on this till and is not linked.
  TestResponse response = till_->send("PUT", "/api/settings/modules", R"({"moduleKeys":["checkout","audit"]})", owner_token_);
  ASSERT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(Json::parse(response.body)["EnableAudit"], true);
  EXPECT_EQ(Json::parse(response.body)["EnableInventory"], false);
  // This snapshot is compared again at the end, to show that linking does not change the owner's
  // choice.
  const std::string stored = flags();
  // The choice takes effect locally at once, and this file marks that the cloud has not been told
  // yet. No module post may have been sent so far.
  EXPECT_TRUE(fs::exists(scope_ / "modules-pending-cloud.json"));
  for (const StubRequest& seen : stub_->requests()) EXPECT_NE(seen.target, "/api/sync/modules");

  // Linked: the next feature sync sends the kept choice before it takes the cloud's.
  stub_->script("GET", "/api/sync/credential", stub_reply(200, R"({"token":")" + kKey + R"(","version":1})"));
  stub_->script("POST", "/api/sync/modules", stub_reply(200, R"({"ok":true})"));
  // Asking for the features with this refresh is what sets off the sending once the stub can give
  // a key.
  TestResponse features = till_->send("GET", "/api/settings/features?refresh=governance", "", owner_token_);
  ASSERT_EQ(features.status, 200u) << features.body;
  std::vector<StubRequest> sent;
  for (const StubRequest& seen : stub_->requests()) {
    if (seen.target == "/api/sync/modules") sent.push_back(seen);
  }
  // The kept choice is sent exactly once, with the key as its credential and the modules in the
  // order the owner gave, followed by "settings".
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer " + kKey);
  EXPECT_NE(sent[0].body.find(R"("industry":1,"moduleKeys":["checkout","audit","settings"])"), std::string::npos) << sent[0].body;
  // The file is gone after the cloud accepted the choice, and the flags are still those stored
  // before the link.
  EXPECT_FALSE(fs::exists(scope_ / "modules-pending-cloud.json"));
  EXPECT_EQ(flags(), stored);
}

}  // namespace
}  // namespace pos
