// The shell's cloud onboarding commands, called through the command bridge against a stub cloud,
// with the command side's store in a temporary folder.
#include "core/onboarding/cloud_onboarding_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/app/active_scope.h"
#include "core/app/file_log.h"
#include "core/cloud/device_request.h"
#include "core/local_db/document_layer.h"
#include "tests/onboarding/command_call.h"
#include "tests/onboarding/onboarding_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

// The address is missing because the stub's origin is known only once it runs; with_api() adds it.
// No adminDisplayName is given either, which the request has to send as null.
const Json kPublishArgs = {{"businessName", "Cafe One"},
                           {"industry", "restaurant"},
                           {"adminEmail", "owner@cafe.pk"},
                           {"adminPassword", "s3cret!"}};
// Holds all five members that the login decoder demands; the cases below break one at a time.
const std::string kLogin = R"({"token":"a","refreshToken":"b","tenantId":"T5","userId":"U","role":1})";

class CloudOnboardingCommandsTest : public OnboardingFixture {
 protected:
  void SetUp() override {
    OnboardingFixture::SetUp();
    // run() passes on only the application data folder. Activating the scope makes the commands
    // work on the same store that the checks read through state_.data_dir.
    activate_tenant_scope(state_.data_dir);
    StubCloudOptions plain;
    // Plain HTTP needs no CA setting here, as the stub's origin is one the trust rule accepts in
    // the clear; the last test shows an address it refuses.
    plain.tls = false;
    stub_ = std::make_unique<StubCloud>(env_.root() / "stub", plain);
  }
  Result<Json> run(const std::string& command, Json args = Json::object()) {
    return call_command(env_.app_data_dir(), command, std::move(args));
  }
  // Takes the arguments by value, so the shared kPublishArgs stays without an address.
  Json with_api(Json args, const std::string& api_url) {
    args["apiUrlParam"] = api_url;
    return args;
  }
  std::string api() const { return stub_->origin(); }
  Json login_args() const { return {{"apiUrlParam", api()}, {"email", "owner@cafe.pk"}, {"password", "pw"}}; }
  std::optional<Json> document(const std::string& key) { return stored_document(state_.data_dir, key); }
  // The file lies beside the tenant's folder, in the industry folder of the active scope. It is
  // "retail" even when a test publishes a restaurant, because the scope decides and not the
  // argument.
  std::string active_tenant_file() const { return env_.app_data_dir() / "retail" / "active-tenant.txt"; }

  std::unique_ptr<StubCloud> stub_;
  ScopedEnv env_vars_;
};

TEST_F(CloudOnboardingCommandsTest, PublishRegistersTheTenantAndBindsTheTill) {
  stub_->script("POST", "/api/onboarding/register",
                stub_reply(201, R"({"tenantId":"T9","token":"a","refreshToken":"b"})"));
  // The trailing slashes must go before the path is appended, as the target below starts with a
  // single one. The answer and the log still show the address as it was passed.
  const std::string passed = api() + "///";
  Result<Json> answer = run("onboarding_publish", with_api(kPublishArgs, passed));
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ((*answer)["isOnboarded"], true);
  EXPECT_EQ((*answer)["apiUrl"], passed);
  EXPECT_EQ((*answer)["tenantId"], "T9");
  EXPECT_EQ((*answer)["accessToken"], "a");
  EXPECT_EQ((*answer)["refreshToken"], "b");

  ASSERT_EQ(stub_->requests().size(), 1u);
  const StubRequest sent = stub_->requests()[0];
  EXPECT_EQ(sent.target, "/api/onboarding/register");
  // Compared as text, which pins the key order and the explicit null for the display name that was
  // not given.
  EXPECT_EQ(sent.body,
            R"({"adminDisplayName":null,"adminEmail":"owner@cafe.pk","adminPassword":"s3cret!",)"
            R"("businessName":"Cafe One","industry":"restaurant"})");
  ASSERT_NE(sent.header("content-type"), nullptr);
  EXPECT_EQ(*sent.header("content-type"), "application/json");
  // There is no session yet at registration, so no bearer token may be sent.
  EXPECT_EQ(sent.header("authorization"), nullptr);

  EXPECT_EQ(read_whole_file(active_tenant_file()), "T9");
  EXPECT_EQ(document("auth.accessToken"), Json("a"));
  EXPECT_EQ(document("auth.refreshToken"), Json("b"));
  // The status route of the local API reads the state that the command stored, which shows that
  // both sides share one document.
  ApiResponse status = send("GET", "/api/onboarding/status");
  EXPECT_EQ(body_of(status)["state"], "Bound") << status.body;
  const std::string logged = "[INFO] [command] onboarding_publish api_url=" + passed +
                             " business_name=Cafe One industry=restaurant admin_email=owner@cafe.pk";
  std::vector<std::string> lines = read_log_lines(env_.app_data_dir());
  // Only the end of each line is compared, which leaves out what the log puts in front; exactly
  // one line may match.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.ends_with(logged); }),
            1);
  // The password is an argument of the command, so the whole log is searched for it.
  for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  // Bound now: a second registration sends nothing.
  Result<Json> again = run("onboarding_publish", with_api(kPublishArgs, api()));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "This till already belongs to a tenant.");
  // Still the one request from the first call: the refusal comes before anything is sent.
  EXPECT_EQ(stub_->requests().size(), 1u);
}

// A reply with a success status but no usable tenant id is not an error for the command: it
// answers with a null tenant and writes no active-tenant file.
TEST_F(CloudOnboardingCommandsTest, PublishRepliesWithoutATextTenantIdLeaveTheFileAlone) {
  struct Case {
    unsigned status;
    const char* body;
    const char* error;  // empty: the command succeeds without a tenant
  };
  // An array and a numeric tenantId both decode as JSON but yield no tenant. 409 is reported with
  // its body, while 299 counts as success, so its empty body goes on to the decoder and fails
  // there.
  const Case cases[] = {
      {201, R"([{"tenantId":"T9"}])", ""},
      {201, R"({"tenantId":9,"token":"a"})", ""},
      {409, R"({"error":"x"})", R"(Registration failed (409 Conflict): {"error":"x"})"},
      {299, "", "error decoding response body: "},
  };
  for (const Case& c : cases) {
    // Each case starts from an unbound till.
    ASSERT_TRUE(write_document(state_.data_dir, "onboarding", nullptr).ok());
    stub_->script("POST", "/api/onboarding/register", stub_reply(c.status, c.body));
    Result<Json> answer = run("onboarding_publish", with_api(kPublishArgs, api()));
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(answer.ok()) << c.body << ": " << answer.error().message;
      EXPECT_TRUE((*answer)["tenantId"].is_null()) << c.body;
    } else {
      ASSERT_FALSE(answer.ok()) << c.body;
      // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
      // decoder's own wording open.
      EXPECT_EQ(answer.error().message.rfind(c.error, 0), 0u) << answer.error().message;
    }
    EXPECT_FALSE(fs::exists(active_tenant_file())) << c.body;
  }
}

// The failing answers come first and the whole one last, so the checks inside the loop can demand
// that no token and no tenant file exist yet.
TEST_F(CloudOnboardingCommandsTest, BindLogsInAndStoresOnlyAWholeLoginAnswer) {
  struct Case {
    unsigned status;
    std::string body;
    const char* error;
  };
  // The 401 is judged by its status, before its body is decoded. The other three arrive with 200
  // and differ from a whole answer in one point each: a missing role, a fractional role and a
  // repeated token.
  const Case cases[] = {
      {401, "{}", "Login failed: HTTP 401 Unauthorized"},
      {200, R"({"token":"a","refreshToken":"b","tenantId":"T5","userId":"U"})",
       "error decoding response body: missing field `role`"},
      {200, R"({"token":"a","refreshToken":"b","tenantId":"T5","userId":"U","role":1.5})",
       "error decoding response body: invalid type for `role`"},
      {200, R"({"token":"a","token":"a","refreshToken":"b","tenantId":"T5","userId":"U","role":1})",
       "error decoding response body: duplicate field `token`"},
  };
  for (const Case& c : cases) {
    stub_->script("POST", "/api/auth/login", stub_reply(c.status, c.body));
    Result<Json> answer = run("onboarding_bind_existing", login_args());
    ASSERT_FALSE(answer.ok()) << c.body;
    EXPECT_EQ(answer.error().message.rfind(c.error, 0), 0u) << answer.error().message;
    EXPECT_FALSE(document("auth.accessToken")) << c.body;
    EXPECT_FALSE(fs::exists(active_tenant_file()));
  }
  // The address argument steers the request and must not appear in its body.
  EXPECT_EQ(stub_->requests().back().body, R"({"email":"owner@cafe.pk","password":"pw"})");

  stub_->script("POST", "/api/auth/login", stub_reply(200, kLogin));
  Result<Json> answer = run("onboarding_bind_existing", login_args());
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ((*answer)["tenantId"], "T5");
  EXPECT_EQ((*answer)["accessToken"], "a");
  EXPECT_EQ(read_whole_file(active_tenant_file()), "T5");
  EXPECT_EQ(document("onboarding")->at("state"), "Bound");
}

// The conditions are checked in order: onboarded first, then a stored token, and only then is the
// cloud asked.
TEST_F(CloudOnboardingCommandsTest, StaffSyncNeedsTheStoredSessionAndAnswersTheCloudsJson) {
  Result<Json> answer = run("onboarding_sync_governance_staff");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Not onboarded");

  OnboardingStatus status;
  status.is_onboarded = true;
  // The extra slash must not be doubled, or the request would miss the scripted path /api/users.
  status.api_url = api() + "/";
  ASSERT_TRUE(save_onboarding_status(state_.data_dir, status).ok());
  answer = run("onboarding_sync_governance_staff");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "No access token stored");
  // Neither refusal may have reached the cloud.
  EXPECT_TRUE(stub_->requests().empty());

  status.access_token = "tok-1";
  ASSERT_TRUE(save_onboarding_status(state_.data_dir, status).ok());
  // The first sync gets the list and the second the 503, so one stored session covers both
  // outcomes.
  stub_->script_sequence("GET", "/api/users",
                         {stub_reply(200, R"([{"id":"u1","email":"a@b.c"}])"), stub_reply(503, "down")});
  answer = run("onboarding_sync_governance_staff");
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // The cloud's list is handed on unchanged.
  EXPECT_EQ(*answer, Json::parse(R"([{"id":"u1","email":"a@b.c"}])"));
  ASSERT_EQ(stub_->requests().size(), 1u);
  EXPECT_EQ(stub_->requests()[0].method, "GET");
  EXPECT_EQ(*stub_->requests()[0].header("authorization"), "Bearer tok-1");

  answer = run("onboarding_sync_governance_staff");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Sync failed: HTTP 503 Service Unavailable");
}

TEST_F(CloudOnboardingCommandsTest, TenantSearchEncodesTheTextAndReadsTheListWhateverTheStatus) {
  // Sets the folder that log_base_dir() names further down, where the lines of this test are
  // looked up.
  init_log_base_dir(env_.root());
  // The replies are served in this order. The body decides and not the status: the 404 with a list
  // succeeds, and the 200 with an object fails.
  stub_->script_sequence("GET", "/api/onboarding/tenants",
                         {stub_reply(200, R"([{"id":"t1","name":"One","industry":"retail"}])"),
                          stub_reply(404, R"([{"id":"t2","name":"Two","industry":"salon"}])"),
                          stub_reply(200, R"({"error":"nope"})")});
  // The text is encoded byte by byte from UTF-8: é becomes %C3%A9, the space %20 and the ampersand
  // %26, which would otherwise end the parameter.
  Result<Json> answer = run("onboarding_list_tenants", {{"apiUrlParam", api() + "/"}, {"search", "é &"}});
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, Json::parse(R"([{"id":"t1","name":"One","industry":"retail"}])"));
  // An empty search leaves the whole query string out.
  answer = run("onboarding_list_tenants", {{"apiUrlParam", api()}, {"search", ""}});
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ((*answer)[0]["id"], "t2");
  // The discover command sends its query as the search parameter; the tilde needs no encoding.
  answer = run("onboarding_discover", {{"apiUrlParam", api()}, {"query", "a~b"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message.rfind("error decoding response body: ", 0), 0u) << answer.error().message;

  std::vector<StubRequest> sent = stub_->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/api/onboarding/tenants?search=%C3%A9%20%26");
  EXPECT_EQ(sent[1].target, "/api/onboarding/tenants");
  EXPECT_EQ(sent[2].target, "/api/onboarding/tenants?search=a~b");

  std::vector<std::string> lines = read_log_lines(*log_base_dir());
  // Gives lines.end() when no line ends with the text, so each result has to be compared with it
  // before use.
  auto at = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(text); });
  };
  auto discover = at("[INFO] [onboarding] onboarding_discover api_url=" + api() + " query=a~b");
  // Must be an ASSERT, because stepping past end() in the next check would be undefined.
  ASSERT_NE(discover, lines.end());
  // The line of the list command directly follows that of discover, so discover goes through the
  // list command.
  EXPECT_EQ(discover + 1, at("[INFO] [onboarding] onboarding_list_tenants api_url=" + api() + " search=a~b"));
  EXPECT_NE(at("[INFO] [onboarding] onboarding_list_tenants api_url=" + api() + "/ search=é &"), lines.end());
  EXPECT_NE(at("[INFO] [onboarding] onboarding_list_tenants api_url=" + api() + " search="), lines.end());
}

TEST_F(CloudOnboardingCommandsTest, ASilentCloudFailsAtTheDirectClientsLimit) {
  // The limit has to run out well before the stub's 3 second delay.
  env_vars_.set(kDirectTimeoutSetting, "300");
  // The delayed reply is a valid login, so nothing but the time limit can make the command fail.
  StubReply silent = stub_reply(200, kLogin);
  silent.delay_before_head = 3s;
  stub_->script("POST", "/api/auth/login", silent);
  Result<Json> answer = run("onboarding_bind_existing", login_args());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message.rfind("error sending request for url (", 0), 0u) << answer.error().message;
  EXPECT_FALSE(document("auth.accessToken"));
}

TEST_F(CloudOnboardingCommandsTest, ASecretGoesOnlyToAURLTheTrustRuleAllows) {
  // A mapped IPv4 loopback address is no loopback name the rule accepts in the clear.
  const std::string refused_api = "http://[::ffff:127.0.0.1]:9/";
  // The message names the URL rule and not a failed connection, so the password is held back
  // before any sending. The slash at the end of the address is folded into the path here too.
  Result<Json> answer = run("onboarding_bind_existing",
                            {{"apiUrlParam", refused_api}, {"email", "e@x.pk"}, {"password", "pw"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "cloud URL must use https: http://[::ffff:127.0.0.1]:9/api/auth/login");
  // Publishing carries a password as well and falls under the same rule.
  answer = run("onboarding_publish", with_api(kPublishArgs, refused_api));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message.rfind("cloud URL must use https: ", 0), 0u) << answer.error().message;
  EXPECT_FALSE(document("auth.accessToken"));
}

}  // namespace
}  // namespace pos
