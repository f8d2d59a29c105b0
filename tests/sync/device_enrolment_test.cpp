/*
 * Runs enrolment by setup code and the binding of a register against a stub cloud, checking what
 * is sent and how replies of odd shape are read. A good enrolment leaves its result in a pending
 * state held outside the fixture, and a bad reply must not disturb it. The binding tests hand
 * bind_device an EnrolmentState of their own, so they need no enrolment first. Scripted replies
 * are used up in order, which ties each call to its place in the list.
 */
#include "core/sync/device_enrolment.h"

#include <gtest/gtest.h>

#include "core/cloud/cloud_trust.h"
#include "core/sync/device_credential.h"
#include "tests/support/http_client.h"
#include "tests/support/schema_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"

namespace pos {
namespace {

using testing_support::ScopedEnv;
using testing_support::StubCloud;
using testing_support::stub_reply;
using testing_support::TenantStoreTest;

const std::string kFirst = "dvc_" + std::string(64, '1');
const std::string kSecond = "dvc_" + std::string(64, '2');

class DeviceEnrolmentTest : public TenantStoreTest {
 protected:
  void SetUp() override {
    TenantStoreTest::SetUp();
    state_.data_dir = scope_;
    stub_ = std::make_unique<StubCloud>(scope_ / "stub");
    // Both settings must point at the stub before the first request: one for where to connect, the
    // other for which CA to trust.
    env_vars_.set(kCloudCaFileSetting, stub_->ca_file().string()).set("POS_CLOUD_ORIGIN", stub_->origin());
    // The pending enrolment outlives a fixture, so one left by an earlier test would be seen here.
    clear_enrolment_state();
  }
  ApiResponse enrol(const std::string& body) {
    ApiRequest request;
    request.method = "POST";
    request.path = "/api/onboarding/enroll";
    request.body = body;
    return enroll_device_with_setup_code(state_, request, RouteArgs{});
  }
  Result<DeviceBindResult> bind(const Json& body) {
    // kFirst has to turn up as the bearer, and the address is the one a bind falls back to when
    // the reply names none.
    return bind_device(body, EnrolmentState{"d-1", kFirst, "https://pos.enrolled"});
  }

  ApiState state_;
  std::unique_ptr<StubCloud> stub_;
  ScopedEnv env_vars_;
};

TEST_F(DeviceEnrolmentTest, ASuccessfulEnrolmentIsPendingAndOnlyABadOneLeavesItAlone) {
  // One good reply, then three bad ones: a capital letter in the credential, no posApiUrl, and a
  // 200 with an empty object. The fifth is good again although it has no deviceId.
  stub_->script_sequence(
      "POST", "/api/devices/enroll",
      {stub_reply(201, R"({"deviceId":7,"credential":")" + kFirst + R"(","posApiUrl":"https://pos.one","stores":[]})"),
       stub_reply(201, R"({"deviceId":8,"credential":"dvc_)" + std::string(63, 'a') + R"(A","posApiUrl":"https://pos.two"})"),
       stub_reply(201, R"({"deviceId":8,"credential":")" + kSecond + R"("})"),
       stub_reply(200, "{}"),
       stub_reply(201, R"({"credential":")" + kSecond + R"(","posApiUrl":" https://pos.three "})")});
  ApiResponse answer = enrol(R"({"code":" AB-12 "})");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // The caller gets the cloud's answer without the credential, which stays in the pending state.
  EXPECT_EQ(answer.body, R"({"deviceId":7,"posApiUrl":"https://pos.one","stores":[]})");
  std::optional<EnrolmentState> pending = current_enrolment_state();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->device_id, "7");
  EXPECT_EQ(pending->credential, kFirst);
  // Enrolling alone writes nothing to the store.
  EXPECT_FALSE(read_device_credential(state_));

  for (int bad = 0; bad < 3; ++bad) {
    answer = enrol(R"({"code":"AB-12"})");
    EXPECT_EQ(answer.status, 502u) << answer.body;
    // Still the credential of the first reply, so a failed attempt does not cost the till its
    // earlier enrolment.
    EXPECT_EQ(current_enrolment_state()->credential, kFirst);
  }
  answer = enrol(R"({"code":"AB-12"})");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  pending = current_enrolment_state();
  // A missing deviceId is no failure and reads as empty, while the spaces around posApiUrl are
  // trimmed.
  EXPECT_EQ(pending->device_id, "");
  EXPECT_EQ(pending->credential, kSecond);
  EXPECT_EQ(pending->pos_api_url, "https://pos.three");
  clear_enrolment_state();
  EXPECT_FALSE(current_enrolment_state());
}

TEST_F(DeviceEnrolmentTest, ReplyErrorTextPrefersMessageThenError) {
  // A message that is a string wins even when empty; the number 5 in the next case is passed over
  // for error.
  EXPECT_EQ(device_reply_error_text(403, {{"message", ""}, {"error", "e"}}), "");
  EXPECT_EQ(device_reply_error_text(403, {{"message", 5}, {"error", "e"}}), "e");
  EXPECT_EQ(device_reply_error_text(204, nullptr), "Cloud request failed with HTTP 204.");
  EXPECT_EQ(device_reply_error_text(500, Json::array({"message"})), "Cloud request failed with HTTP 500.");
}

TEST_F(DeviceEnrolmentTest, BindingSendsTheChosenRegisterAndReadsTheTenant) {
  stub_->script("POST", "/api/devices/bind",
                stub_reply(200, R"({"terminalsByStoreId":{"s2":["B"],"s1":["A"],"s3":5},)"
                                R"("users":[{"id":"u1","isActive":false},null,4],"stores":[{"id":"s1"}],)"
                                R"("tenant":{"tenantId":"t-9","displayName":"Shop","selectedModules":["checkout"]},)"
                                R"("register":{"id":12,"displayName":"Front"},"posApiUrl":"https://pos.bound"})"));
  // terminalId serves as the register id and is trimmed to "r-1". "yes" is not a boolean and is
  // sent as false, and tenantId and governanceApiUrl are not passed on.
  auto outcome = bind({{"terminalId", " r-1 "}, {"storeId", "s1"}, {"isPrimaryInventory", "yes"}, {"tenantId", "t-x"},
                       {"governanceApiUrl", "https://g"}, {"newUser", {{"fullName", "N"}}}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  const DeviceBindResult& result = *outcome;
  // Terminals are joined in the order of the store ids, so A of s1 precedes B of s2; s3 holds a
  // number and adds nothing.
  EXPECT_EQ(Json(result.terminals), Json::parse(R"(["A","B"])"));
  // isActive is set to true even where the reply said false. Of null and 4 only one leaves an
  // entry, holding nothing but isActive.
  EXPECT_EQ(Json(result.users), Json::parse(R"([{"id":"u1","isActive":true},{"isActive":true}])"));
  EXPECT_EQ(result.stores.size(), 1u);
  EXPECT_EQ(result.register_id, "12");
  EXPECT_EQ(result.register_name, "Front");
  EXPECT_EQ(result.pos_api_url, "https://pos.bound");
  // displayName becomes businessName, the module list is turned into JSON text, and members the
  // reply lacks are null.
  EXPECT_EQ(result.tenant.dump(),
            R"({"businessName":"Shop","businessType":null,"industry":null,"isActive":true,"registryNamespace":null,)"
            R"("revenueAuthority":null,"selectedModules":"[\"checkout\"]","tenantId":"t-9"})");

  ASSERT_EQ(stub_->requests().size(), 1u);
  const auto request = stub_->requests()[0];
  EXPECT_EQ(*request.header("authorization"), "Bearer " + kFirst);
  EXPECT_EQ(request.body,
            R"({"isPrimaryInventory":false,"newUser":{"fullName":"N"},"registerDisplayName":null,"registerId":"r-1",)"
            R"("registerSerialHint":null,"storeId":"s1"})");
}

TEST_F(DeviceEnrolmentTest, ABareBindAnswerTakesTheDefaults) {
  stub_->script_sequence("POST", "/api/devices/bind",
                         {stub_reply(200, R"({"tenant":{}})"), stub_reply(200, "[]"), stub_reply(403, R"({"error":"no"})"),
                          stub_reply(201, "{}")});
  // An empty tenant and a bare array both count as a successful bind, so each turn must yield the
  // same defaults.
  for (int i = 0; i < 2; ++i) {
    auto outcome = bind({{"registerId", "r"}});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    const DeviceBindResult& result = *outcome;
    EXPECT_TRUE(result.terminals.empty() && result.users.empty() && result.stores.empty());
    EXPECT_EQ(result.register_id, "");
    EXPECT_EQ(result.register_name, "Register");
    EXPECT_EQ(result.pos_api_url, "https://pos.enrolled");
    EXPECT_EQ(result.tenant["selectedModules"], "[]");
    // The tenant has its full set of eight members even when the reply named none of them.
    EXPECT_EQ(result.tenant.size(), 8u);
  }
  auto refused = bind({});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().http_status, 403u);
  EXPECT_EQ(refused.error().code, "device_enrolment_failed");
  EXPECT_EQ(refused.error().message, "no");
  // Takes the 201 reply: binding wants a 200, so this is reported as a bad answer from the cloud.
  auto odd = bind({});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().http_status, 502u);

  env_vars_.set("POS_CLOUD_ORIGIN", "http://127.0.0.1:" + std::to_string(testing_support::free_port_run(1)));
  auto unreachable = bind({});
  ASSERT_FALSE(unreachable.ok());
  // No answer at all gives 503, kept apart from the 502 for an answer that can't be used.
  EXPECT_EQ(unreachable.error().http_status, 503u);
  EXPECT_EQ(unreachable.error().code, "cloud_unreachable");
}

}  // namespace
}  // namespace pos
