/*
 * Runs the credentialed cloud sender and the sync credential calls against a scripted stub cloud.
 * Most cases seed a credential in the tenant row, the device document or the context, script the
 * stub's answers, call send(), and then compare the result, the requests the stub recorded and the
 * credentials left behind. context_ is kept between sends of one test, so a bearer that one send
 * puts there or clears affects the next. An answer has to be scripted before the call that needs
 * it.
 */
#include "core/sync/cloud_senders.h"

#include <gtest/gtest.h>

#include "core/cloud/cloud_trust.h"
#include "core/cloud/device_request.h"
#include "core/local_db/document_layer.h"
#include "core/sync/device_credential.h"
#include "core/sync/sync_key.h"
#include "tests/support/schema_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"

namespace pos {
namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::StubCloud;
using testing_support::StubReply;
using testing_support::stub_reply;
using testing_support::TenantStoreTest;

const std::string kKey = "k" + std::string(39, 'e');         // 40 bytes: a key
// Differs from kKey in both letters, so a recorded bearer shows whether the old or the renewed key
// was sent.
const std::string kNewKey = "n" + std::string(39, 'w');
const std::string kDevice = "dvc_" + std::string(64, 'c');
const std::string kModules = "/api/sync/modules";
const std::string kCredentialPath = "/api/sync/credential";

class CloudSendersTest : public TenantStoreTest {
 protected:
  // The base SetUp comes first because scope_ is used right after it. The tenant row must exist
  // before store_key(), which is an UPDATE and would change nothing without it. The stub has to be
  // built before its certificate file and origin can be handed on.
  void SetUp() override {
    TenantStoreTest::SetUp();
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('local-tenant', 'L', 'retail', 0, 0)");
    state_.data_dir = scope_;
    stub_ = std::make_unique<StubCloud>(scope_ / "stub");
    env_vars_.set(kCloudCaFileSetting, stub_->ca_file().string());
    context_.pos_api_base_url = stub_->origin() + "/api";
    context_.register_id = "reg-1";
  }
  void store_key(const std::string& key) {
    ASSERT_TRUE(execute_key(key));
  }
  bool execute_key(const std::string& key) {
    // The key is spliced into the SQL text, so it must not contain a single quote.
    run("UPDATE tenants SET onboarding_token_plain = '" + key + "' WHERE id = 'local-tenant'");
    return true;
  }
  // Index 0 relies on the row SetUp inserted; a cleared key comes back as JSON null.
  Json stored_key() { return rows("SELECT onboarding_token_plain AS k FROM tenants WHERE id = 'local-tenant'")[0]["k"]; }
  // The body is the same on each call, so a test can check that a resend carries it unchanged.
  Result<Json> send() { return send_credentialed_cloud_json(state_, context_, "POST", stub_->origin() + kModules, Json{{"a", 1}}); }
  // Flattens each request to "METHOD target authorization" in order of arrival, with "-" where the
  // header is absent, so one comparison covers order, count and bearer.
  std::vector<std::string> seen() {
    std::vector<std::string> lines;
    for (const auto& request : stub_->requests()) {
      const std::string* auth = request.header("authorization");
      lines.push_back(request.method + " " + request.target + " " + (auth ? *auth : "-"));
    }
    return lines;
  }

  ApiState state_;
  CloudContext context_;
  std::unique_ptr<StubCloud> stub_;
  ScopedEnv env_vars_;
};

// The stored key is in place from the start, so the first request shows that a usable cached
// bearer wins over it.
TEST_F(CloudSendersTest, TheBearerIsTheCachedOneOrTheStoredKey) {
  stub_->script("POST", kModules, stub_reply(200, R"({"ok":true})"));
  store_key(kKey);
  const std::string cached(32, 'z');
  context_.sync_bearer = cached;
  ASSERT_TRUE(send().ok());
  // 31 bytes is one short of the cached bearer that was accepted. The other value has 4 + 40 = 44
  // bytes, so its three dotted parts rule it out, not its length. Both fall back to the stored key
  // instead of failing.
  for (const std::string& unusable : {std::string(31, 'z'), "a.b." + std::string(40, 'z')}) {
    context_.sync_bearer = unusable;
    Result<Json> sent = send();
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    EXPECT_EQ(sent.value(), Json({{"ok", true}}));
  }
  EXPECT_EQ(seen(), (std::vector<std::string>{"POST " + kModules + " Bearer " + cached, "POST " + kModules + " Bearer " + kKey,
                                              "POST " + kModules + " Bearer " + kKey}));
  EXPECT_EQ(*stub_->requests()[0].header("x-pos-terminal-id"), "reg-1");
  EXPECT_EQ(stub_->requests()[0].body, R"({"a":1})");
}

TEST_F(CloudSendersTest, NothingIsSentWithoutACredential) {
  // The third member is the revoked flag. A revoked device credential stops the send even though a
  // session is at hand.
  ASSERT_TRUE(store_device_credential(scope_, {"d", kDevice, true}).ok());
  context_.access_token = "session-revoked-case";
  Result<Json> sent = send();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, kDeviceCredentialRevokedText);
  run("DELETE FROM device_credential_state");
  // The row was deleted with plain SQL, behind the document layer, so the scope is invalidated to
  // make the next read see that it is gone.
  invalidate_document_scope(scope_, "device.credential");
  context_.access_token.clear();
  sent = send();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, "sync onboarding key is not configured — log in once to activate cloud sync");
  EXPECT_TRUE(stub_->requests().empty());
}

// Unlike a refused key, a refused device credential is not renewed with the session: the 401 marks
// it revoked and empties the cached bearer. The second send then fails locally, which is why the
// stub has seen one request after two sends.
TEST_F(CloudSendersTest, ARefusedDeviceCredentialIsRevokedAndNotRetried) {
  stub_->script("POST", kModules, stub_reply(401, R"({"error":"revoked"})"));
  ASSERT_TRUE(store_device_credential(scope_, {"d", kDevice, false}).ok());
  context_.access_token = "session-device-case";
  Result<Json> sent = send();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, kDeviceCredentialRevokedText);
  EXPECT_TRUE(context_.sync_bearer.empty());
  EXPECT_TRUE(read_device_credential(state_)->revoked);
  sent = send();
  EXPECT_EQ(sent.error().message, kDeviceCredentialRevokedText);
  EXPECT_EQ(seen(), std::vector<std::string>{"POST " + kModules + " Bearer " + kDevice});
}

TEST_F(CloudSendersTest, ARefusedKeyIsReplacedWithTheSessionAndSentOnce) {
  // The sequence answers the first POST with 401 and the resend with 200; the credential fetch
  // happens between them.
  stub_->script_sequence("POST", kModules, {stub_reply(401, "{}"), stub_reply(200, R"({"ok":1})")});
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":")" + kNewKey + R"(","version":4})"));
  store_key(kKey);
  context_.access_token = "session-renew-case";
  Result<Json> sent = send();
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(seen(), (std::vector<std::string>{"POST " + kModules + " Bearer " + kKey,
                                              "GET " + kCredentialPath + " Bearer session-renew-case",
                                              "POST " + kModules + " Bearer " + kNewKey}));
  // The fetch carries the session as bearer and no terminal id, unlike the module requests.
  EXPECT_EQ(stub_->requests()[1].header("x-pos-terminal-id"), nullptr);
  EXPECT_EQ(stub_->requests()[2].body, R"({"a":1})");
  EXPECT_EQ(stored_key(), kNewKey);
  EXPECT_EQ(testing_support::stored_document(scope_, "sync.credential"), Json({{"token", kNewKey}, {"version", 4}}));
  // The new key ends up in three places: the tenant row, the cached document with its version, and
  // the context, where the next send finds it.
  EXPECT_EQ(context_.sync_bearer, kNewKey);
}

// script() repeats its answer, so the resend is refused too. Three requests, POST, GET, POST, show
// that renewal is tried once and cannot loop. The fetched answer has no version and is still used.
TEST_F(CloudSendersTest, ASecondRefusalComesBackAsTheCloudsAnswer) {
  stub_->script("POST", kModules, stub_reply(401, R"({"error":"no"})"));
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":")" + kNewKey + R"("})"));
  store_key(kKey);
  context_.access_token = "session-twice-case";
  Result<Json> sent = send();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, R"(cloud rejected the request with HTTP 401: {"error":"no"})");
  EXPECT_EQ(stub_->requests().size(), 3u);
}

// With no session there is nothing to renew with, so the refused key is set to null and the user
// is told to log in.
TEST_F(CloudSendersTest, ARefusedKeyWithoutASessionIsCleared) {
  stub_->script("POST", kModules, stub_reply(401, "{}"));
  store_key(kKey);
  Result<Json> sent = send();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message,
            "Cloud sync rejected the stored credential — log in once to refresh the onboarding sync key.");
  EXPECT_TRUE(stored_key().is_null());
  EXPECT_EQ(stub_->requests().size(), 1u);
}

// Only a 401 counts against the credential. After a 403 the key stays and no fetch is made,
// although a session is available.
TEST_F(CloudSendersTest, AForbiddenAnswerChangesNoCredential) {
  stub_->script("POST", kModules, stub_reply(403, R"({"error":"forbidden"})"));
  store_key(kKey);
  context_.access_token = "session-forbidden-case";
  Result<Json> sent = send();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, R"(cloud rejected the request with HTTP 403: {"error":"forbidden"})");
  EXPECT_EQ(stored_key(), kKey);
  EXPECT_EQ(stub_->requests().size(), 1u);
}

TEST_F(CloudSendersTest, TheCredentialFetchNamesEachFailure) {
  const std::string page = "<html>\n" + std::string(400, 'p') + "</html>";
  stub_->script("GET", kCredentialPath, stub_reply(401, page));
  Result<SyncCredential> got = run_sync_credential_request(context_.pos_api_base_url, "session-fetch-401");
  ASSERT_FALSE(got.ok());
  // The page is cut to 240 characters with its line break turned into a space: "<html> " takes 7,
  // leaving 233 of the 400 p's.
  EXPECT_EQ(got.error().message, std::string(kRefusedSessionText) + " (HTTP 401: <html> " + std::string(233, 'p') + ")");
  EXPECT_EQ(std::string(kRefusedSessionText).size(), 78u);
  // A session refused with 401 is remembered, so the repeat fails without a request and without
  // the HTTP detail. The later calls use another token for this reason.
  got = run_sync_credential_request(context_.pos_api_base_url, "session-fetch-401");
  EXPECT_EQ(got.error().message, kRefusedSessionText);
  EXPECT_EQ(stub_->requests().size(), 1u);

  stub_->script("GET", kCredentialPath, stub_reply(403, "nope"));
  got = run_sync_credential_request(context_.pos_api_base_url, "session-fetch-other");
  EXPECT_EQ(got.error().message, "sync credential request failed with HTTP 403 Forbidden: nope");
  // An empty body, a missing token and text after the closing brace all count as a wrong shape.
  // These calls reach the stub with the session that just got a 403, so a 403 is not remembered.
  for (const std::string& body : {std::string(), std::string(R"({"version":1})"), std::string(R"({"token":"t"}x)")}) {
    stub_->script("GET", kCredentialPath, stub_reply(200, body));
    got = run_sync_credential_request(context_.pos_api_base_url, "session-fetch-other");
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_EQ(got.error().message.rfind("sync credential response shape mismatch: ", 0), 0u) << got.error().message;
  }
  // Trailing white space is accepted, and so is a 5-byte token: the fetch checks the shape, not
  // whether the key is usable.
  stub_->script("GET", kCredentialPath, stub_reply(200, "{\"token\":\"short\"} \r\n"));
  got = run_sync_credential_request(context_.pos_api_base_url, "session-fetch-other");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value().token, "short");

  StubReply silent = stub_reply(200, "{}");
  silent.delay_before_head = 3s;
  stub_->script("GET", kCredentialPath, silent);
  // Set last because it holds for every later call in the test. The stub waits 3 s, longer than
  // this timeout, so the failure has no HTTP status.
  env_vars_.set(kDirectTimeoutSetting, "300");
  got = run_sync_credential_request(context_.pos_api_base_url, "session-fetch-other");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message.rfind("sync credential request failed: ", 0), 0u) << got.error().message;
}

TEST_F(CloudSendersTest, EnsureUsesOnlyAKeyThatPassesTheTest) {
  // A cached credential that passes is promoted into the tenant row without asking the cloud.
  ASSERT_TRUE(write_document(scope_, "sync.credential", Json{{"token", kKey}, {"version", 2}}).ok());
  Result<std::string> key = ensure_sync_credential(state_, context_.pos_api_base_url, "session-ensure", false);
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(key.value(), kKey);
  EXPECT_EQ(stored_key(), kKey);

  // A stored key of 31 bytes is no key: the cloud is asked, and a three-part answer is refused.
  ASSERT_TRUE(write_document(scope_, "sync.credential", nullptr).ok());
  store_key(std::string(31, 's'));
  stub_->script("GET", kCredentialPath, stub_reply(200, R"({"token":"aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbbbbbbb.cccc"})"));
  key = ensure_sync_credential(state_, context_.pos_api_base_url, "session-ensure", false);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message, kLegacySyncJwtText);
  EXPECT_EQ(stored_key(), std::string(31, 's'));
  EXPECT_FALSE(read_cached_sync_credential(scope_));
  // One request in total shows that the promotion above made none; the refused answer left both
  // the row and the cache as they were.
  EXPECT_EQ(stub_->requests().size(), 1u);
}

}  // namespace
}  // namespace pos
