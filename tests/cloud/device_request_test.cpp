/*
 * Exercises device calls to the cloud against a local stub, along with the small helpers those
 * calls lean on: the credential form, the machine descriptor, the URL builder, status phrases and
 * the strict JSON parser. A fixture points the CA file and cloud origin settings at the stub, so a
 * test scripts a reply, runs the request, then inspects what the stub recorded. Replies have to be
 * scripted before the request is sent.
 */
#include "core/cloud/device_request.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/cloud/cloud_trust.h"
#include "core/cloud/unique_json.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::ScopedEnv;
using testing_support::StubCloud;
using testing_support::StubReply;
using testing_support::stub_reply;
using testing_support::TempStoreEnv;

// Member order matters. The stub is built from the folder's root, and the constructor body needs
// both the stub and the environment, so they are declared in that order; on destruction the
// environment goes first and the folder last.
struct DeviceCloud {
  DeviceCloud() : stub(folder.root()) {
    env.set(kCloudCaFileSetting, stub.ca_file().string()).set("POS_CLOUD_ORIGIN", stub.origin());
  }
  TempStoreEnv folder;
  StubCloud stub;
  ScopedEnv env;
};

TEST(DeviceCredentialForm, OnlyThePrefixAndSixtyFourLowercaseHexDigits) {
  const std::string hex(64, 'a');
  EXPECT_TRUE(is_device_credential("dvc_" + hex));
  // Sixteen digits plus 48 zeros make the 64 required, with each of 0-9 and a-f used once in the
  // first part.
  EXPECT_TRUE(is_device_credential("dvc_0123456789abcdef" + std::string(48, '0')));
  // Each text breaks one rule or more. The one with a leading space is 1 + 4 + 63 = 68 characters,
  // as long as a valid credential, so a length check alone would let it through.
  for (const std::string& text : {"dvc_" + std::string(63, 'a') + "A", "dvc_" + std::string(63, 'a'),
                                  "dvc_" + hex + "a", " dvc_" + std::string(63, 'a'), "dvx_" + hex,
                                  "dvc_" + std::string(63, 'a') + "g", std::string()}) {
    EXPECT_FALSE(is_device_credential(text)) << text;
  }
}

TEST(DeviceDescriptor, NamesTheMachineFromTheEnvironmentUnchanged) {
  ScopedEnv env;
  env.unset("COMPUTERNAME").set("HOSTNAME", "till-7");
  EXPECT_EQ(device_descriptor().dump(), R"({"appVersion":"0.1.0","deviceName":"till-7","platform":"windows"})");
  // With neither variable set the name is JSON null, not an empty string.
  env.unset("HOSTNAME");
  EXPECT_TRUE(device_descriptor()["deviceName"].is_null());
  // COMPUTERNAME wins as soon as it is set, even when empty, so HOSTNAME is not consulted here.
  env.set("COMPUTERNAME", "").set("HOSTNAME", "till-7");
  EXPECT_EQ(device_descriptor()["deviceName"], "");
}

TEST(DeviceRequest, UrlKeepsOneSlashBeforeTheDeviceApi) {
  ScopedEnv env;
  // Both trailing slashes have to go before the path is joined on.
  env.set("POS_CLOUD_ORIGIN", "https://127.0.0.1:9//");
  EXPECT_EQ(device_api_url("self"), "https://127.0.0.1:9/api/devices/self");
}

TEST(DeviceRequest, SendsOnlyTheHeadersAndBodyItWasGiven) {
  DeviceCloud cloud;
  cloud.stub.script("GET", "/api/devices/self", stub_reply(200, R"({"tenant":{}})"));
  cloud.stub.script("POST", "/api/devices/enroll", stub_reply(201, R"({"ok":true})"));
  // The fields are URL, credential, body and method; the two empty optionals are why the checks
  // below expect no authorization, no content type and an empty body.
  Result<DeviceReply> got = run_device_cloud_request({device_api_url("self"), std::nullopt, std::nullopt, "GET"});
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value().status, 200);
  // Long enough to show that a big body still travels as plain JSON, with no content-encoding
  // header.
  const std::string long_text(10'000, 'x');
  got = run_device_cloud_request({device_api_url("enroll"), "dvc_" + std::string(64, '1'), Json{{"code", long_text}}, "POST"});
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value().status, 201);
  EXPECT_EQ(got.value().body, Json({{"ok", true}}));

  auto requests = cloud.stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& get = requests[0];
  EXPECT_EQ(get.header("authorization"), nullptr);
  EXPECT_EQ(get.header("content-type"), nullptr);
  EXPECT_EQ(get.header("x-pos-terminal-id"), nullptr);
  EXPECT_TRUE(get.body.empty());
  // A missing header comes back as a null pointer, so this stops the test before the dereference
  // below.
  ASSERT_NE(get.header("x-pos-platform"), nullptr);
  EXPECT_EQ(*get.header("x-pos-platform"), "windows");
  EXPECT_EQ(*get.header("x-pos-app-version"), "0.1.0");
  EXPECT_EQ(*get.header("x-app-runtime"), "desktop");
  const auto& post = requests[1];
  EXPECT_EQ(*post.header("authorization"), "Bearer dvc_" + std::string(64, '1'));
  EXPECT_EQ(*post.header("content-type"), "application/json");
  EXPECT_EQ(post.header("content-encoding"), nullptr);
  EXPECT_EQ(post.body, Json({{"code", long_text}}).dump());
}

TEST(DeviceRequest, EveryStatusIsAReplyAndOnlyNoReplyIsAnError) {
  DeviceCloud cloud;
  cloud.stub.script("GET", "/api/devices/self", stub_reply(500, "<html><body>down</body></html>"));
  Result<DeviceReply> got = run_device_cloud_request({device_api_url("self"), std::nullopt, std::nullopt, "GET"});
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value().status, 500);
  // HTML cannot be read as JSON, so the body turns null while the status still gets through.
  EXPECT_TRUE(got.value().body.is_null());

  // A closed port: the send fails before any reply.
  boost::asio::io_context io;
  // Port 0 asks the system for a free port; closing the acceptor then leaves a number with no
  // listener behind it.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  got = run_device_cloud_request({"https://127.0.0.1:" + std::to_string(port) + "/api/devices/self", std::nullopt,
                                  std::nullopt, "GET"});
  ASSERT_FALSE(got.ok());
  // A search limited to position 0 returns 0 only when the message starts with this prefix.
  EXPECT_EQ(got.error().message.rfind("cloud request failed: ", 0), 0u) << got.error().message;
  // Plain http off loopback never leaves the till.
  got = run_device_cloud_request({"http://example.com/api/devices/self", std::nullopt, std::nullopt, "GET"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "cloud request failed: cloud URL must use https: http://example.com/api/devices/self");
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(http_status_text(403), "403 Forbidden");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  // A code with no standard phrase keeps its number and gets a placeholder text.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(UniqueJson, RepeatedMembersAreRefusedAtEveryDepth) {
  // The same name at two different depths is no repeat; only members of one object are compared.
  EXPECT_TRUE(parse_json_unique_members(R"({"a":1,"b":{"a":2}})").ok());
  EXPECT_EQ(parse_json_unique_members(R"({"a":1,"a":1})").error().message, "duplicate field `a`");
  EXPECT_FALSE(parse_json_unique_members(R"([{"x":{"y":1,"y":2}}])").ok());
  EXPECT_FALSE(parse_json_unique_members("{").ok());
}

}  // namespace
}  // namespace pos
