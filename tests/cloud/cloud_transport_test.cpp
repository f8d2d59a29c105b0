/*
 * Drives perform_cloud_request against a local TLS stub and checks both what goes out and how
 * replies are judged. A request passes the URL rule, then connection and certificate checks, and
 * its reply is sorted by status, parsed as JSON and handed to a reader that makes the result type.
 * Failures come back as a SyncError whose kind separates an unreachable cloud, a refusal, an
 * unusable reply and the time-outs. Trust and time limits are set through environment settings,
 * which ScopedEnv holds for the length of a test.
 */
#include "core/cloud/cloud_request.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <random>

#include "core/cloud/cloud_io.h"
#include "core/cloud/cloud_trust.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::StubCloud;
using testing_support::StubCloudOptions;
using testing_support::StubReply;
using testing_support::stub_reply;
using testing_support::StubRequest;
using testing_support::TempStoreEnv;

// A stub cloud whose CA the till trusts for the test's life.
struct StubbedCloud {
  // The stub's CA file becomes the trusted one, without which calls to the stub would fail
  // verification.
  StubbedCloud() : stub(folder.root()) { env.set(kCloudCaFileSetting, stub.ca_file().string()); }

  SyncResult<Json> call(const std::string& method, const std::string& path, std::optional<std::string> body = {},
                        const std::string& terminal_id = "") {
    return perform_cloud_request<Json>(CloudRequest{method, stub.origin() + path, "tok", terminal_id, std::move(body)},
                                       read_json_reply);
  }

  // The order of these members matters: the stub is built from the folder's root, so the folder
  // must come first. Destruction runs backwards, so the folder also outlives the stub.
  TempStoreEnv folder;
  StubCloud stub;
  ScopedEnv env;
};

TEST(CloudTransport, LargeBodiesGoGzippedOnlyWhenThatShrinksThem) {
  StubbedCloud cloud;
  cloud.stub.script("POST", "/push", stub_reply(200, "{}"));
  // The frame around the filling is eight characters, so the bodies are exactly 5000 and 4095
  // bytes. The shorter one would compress just as well but goes out plain, which shows that size
  // is a condition of its own.
  const std::string repetitive = R"({"a":")" + std::string(5000 - 8, 'x') + R"("})";
  const std::string just_short = R"({"a":")" + std::string(4095 - 8, 'x') + R"("})";
  std::string random(4096, '\0');
  // A fixed seed gives the same bytes on each run. Random bytes do not get smaller under gzip, so
  // this body must go out as it is.
  std::mt19937 generator(7);
  std::generate(random.begin(), random.end(), [&] { return static_cast<char>(generator()); });
  for (const std::string& body : {repetitive, just_short, random}) ASSERT_TRUE(cloud.call("POST", "/push", body).ok());

  std::vector<StubRequest> seen = cloud.stub.requests();
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_NE(seen[0].header("content-encoding"), nullptr);
  EXPECT_EQ(*seen[0].header("content-encoding"), "gzip");
  // The length 10 is spelled out because the header contains zero bytes, at which a plain literal
  // would stop.
  EXPECT_EQ(seen[0].body.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  EXPECT_LT(seen[0].body.size(), repetitive.size());
  EXPECT_EQ(seen[0].inflated_body, repetitive);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(seen[i].header("content-encoding"), nullptr) << i;
    EXPECT_EQ(seen[i].body, i == 1 ? just_short : random);
  }
}

TEST(CloudTransport, IdentifyingHeadersInOrderAndTheMethodRule) {
  StubbedCloud cloud;
  cloud.stub.script("GET", "/pull", stub_reply(200, "{}"));
  cloud.stub.script("PUT", "/pull", stub_reply(200, "{}"));
  cloud.stub.script("POST", "/pull", stub_reply(200, "{}"));
  ASSERT_TRUE(cloud.call("GET", "/pull").ok());
  StubRequest get = cloud.stub.requests().at(0);
  // Only the headers that identify the till and the content type are kept, in the order received,
  // so others such as the host cannot upset the comparison. The terminal id is sent even when it
  // is empty, and the content type even on a GET without a body.
  std::vector<std::pair<std::string, std::string>> identifying;
  for (const auto& header : get.headers) {
    if (header.first == "authorization" || header.first.starts_with("x-") || header.first == "content-type") {
      identifying.push_back(header);
    }
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"authorization", "Bearer tok"}, {"x-app-runtime", "desktop"}, {"x-pos-terminal-id", ""},
      {"content-type", "application/json"}};
  EXPECT_EQ(identifying, expected);
  EXPECT_EQ(get.method, "GET");
  EXPECT_TRUE(get.body.empty());

  // Only the exact texts PUT and POST are kept. Anything else becomes GET, including lower-case
  // "post", so the comparison is case-sensitive.
  for (auto [asked, sent] : std::vector<std::pair<std::string, std::string>>{
           {"post", "GET"}, {"DELETE", "GET"}, {"", "GET"}, {"PUT", "PUT"}, {"POST", "POST"}}) {
    ASSERT_TRUE(cloud.call(asked, "/pull").ok()) << asked;
    EXPECT_EQ(cloud.stub.requests().back().method, sent) << asked;
  }
}

struct Named {
  std::string name;
};
// A strict reader for the tests: it refuses anything but an object with a text name. Its error
// text reappears after "response shape mismatch: " in the request's own error.
Result<Named> read_named(const Json& value) {
  if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) {
    return fail("expected an object with a text name, got " + value.dump());
  }
  return Named{value["name"].get<std::string>()};
}

TEST(CloudTransport, RepliesAreJudgedByStatusAndShape) {
  StubbedCloud cloud;
  std::string html = "<html>\n<body>\r\n";
  while (html.size() < 300) html += "<p>server error</p>\n";
  // Cut to exactly 300 characters, the page is longer than the 240 that an error message keeps,
  // and it contains line breaks that must not survive.
  html.resize(300);
  StubReply redirect = stub_reply(302, "");
  redirect.headers = {{"Location", "/elsewhere"}};
  cloud.stub.script("GET", "/ok", stub_reply(200, R"({"a":1})"));
  cloud.stub.script("GET", "/no-content", stub_reply(204, ""));
  cloud.stub.script("GET", "/empty", stub_reply(200, ""));
  cloud.stub.script("GET", "/null", stub_reply(200, "null"));
  cloud.stub.script("GET", "/conflict", stub_reply(409, R"({"z":1,"a":[1, 2]})"));
  cloud.stub.script("GET", "/html", stub_reply(500, html));
  cloud.stub.script("GET", "/redirect", redirect);
  cloud.stub.script("GET", "/elsewhere", stub_reply(200, "{}"));
  cloud.stub.script("GET", "/bad-utf8", stub_reply(200, "{\"name\":\"a\xFF\xFE\"}"));

  SyncResult<Json> ok = cloud.call("GET", "/ok");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), (Json{{"a", 1}}));

  // An empty body is not JSON, so even a successful status, 204 included, ends as a malformed
  // response.
  for (const char* path : {"/no-content", "/empty"}) {
    SyncResult<Json> empty = cloud.call("GET", path);
    ASSERT_FALSE(empty.ok()) << path;
    EXPECT_EQ(empty.error().kind, SyncErrorKind::MalformedResponse) << path;
    EXPECT_TRUE(format_sync_error(empty.error()).starts_with("unusable cloud response: response was not JSON: "));
  }

  SyncResult<Json> null_json = cloud.call("GET", "/null");
  ASSERT_TRUE(null_json.ok());
  EXPECT_TRUE(null_json.value().is_null());
  // null is valid JSON and passes the plain reader, but the same reply fails for a record: the
  // reader decides about shape, not the parser.
  SyncResult<Named> null_record =
      perform_cloud_request<Named>(CloudRequest{"GET", cloud.stub.origin() + "/null", "tok", "", {}}, read_named);
  ASSERT_FALSE(null_record.ok());
  EXPECT_EQ(null_record.error().kind, SyncErrorKind::MalformedResponse);
  EXPECT_EQ(null_record.error().message, "response shape mismatch: expected an object with a text name, got null");

  SyncResult<Json> conflict = cloud.call("GET", "/conflict");
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().kind, SyncErrorKind::Rejected);
  EXPECT_EQ(conflict.error().status, 409);
  // The message is the parsed body written out again, so the keys are sorted and the space inside
  // the array is gone.
  EXPECT_EQ(conflict.error().message, R"({"a":[1,2],"z":1})");

  SyncResult<Json> page = cloud.call("GET", "/html");
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().status, 500);
  EXPECT_EQ(page.error().message.size(), 240u);
  EXPECT_EQ(page.error().message.find_first_of("\r\n"), std::string::npos);

  SyncResult<Json> moved = cloud.call("GET", "/redirect");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind, SyncErrorKind::Rejected);
  EXPECT_EQ(moved.error().status, 302);
  EXPECT_EQ(cloud.stub.requests().back().target, "/redirect");  // not followed

  // Invalid UTF-8 does not spoil the reply: the two bad bytes are replaced one by one with U+FFFD,
  // and the rest of the name is kept.
  SyncResult<Named> replaced =
      perform_cloud_request<Named>(CloudRequest{"GET", cloud.stub.origin() + "/bad-utf8", "tok", "", {}}, read_named);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced.value().name, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CloudTransport, TimeOutsAndUnsendableHeadersAreSorted) {
  StubbedCloud cloud;
  // Wide margins: a loaded machine may take a few hundred milliseconds over a handshake.
  cloud.env.set("POS_CLOUD_READ_TIMEOUT_MS", "1000").set("POS_CLOUD_REQUEST_TIMEOUT_MS", "6000");
  StubReply silent = stub_reply(200, R"({"a":1})");
  silent.silent_after_head = true;
  StubReply late = stub_reply(200, R"({"a":1})");
  // Four seconds lie between the two limits: over the 1000 ms read limit, so the call has stalled,
  // but under the 6000 ms for the whole request, so it cannot be mistaken for a missed deadline.
  late.delay_before_head = 4000ms;
  StubReply trickled = stub_reply(200, "[" + std::string(100, ' ') + "]");
  // The pieces come 100 ms apart, well within the read limit, so only the limit on the whole
  // request can end this call.
  trickled.trickle_interval = 100ms;
  cloud.stub.script("GET", "/silent", silent);
  cloud.stub.script("GET", "/late", late);
  cloud.stub.script("GET", "/trickle", trickled);

  // Nothing is expected to listen on this port, so the connection is refused and counts as
  // offline, not as a time-out.
  const uint16_t closed = testing_support::free_port_run(1);
  SyncResult<Json> refused = perform_cloud_request<Json>(
      CloudRequest{"GET", "https://127.0.0.1:" + std::to_string(closed) + "/", "tok", "", {}}, read_json_reply);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SyncErrorKind::Offline);

  for (const char* path : {"/silent", "/late"}) {
    SyncResult<Json> stalled = cloud.call("GET", path);
    ASSERT_FALSE(stalled.ok()) << path;
    EXPECT_EQ(sync_error_kind_name(stalled.error()), "stalled") << path << ": " << stalled.error().message;
  }

  SyncResult<Json> outlived = cloud.call("GET", "/trickle");
  ASSERT_FALSE(outlived.ok());
  EXPECT_EQ(sync_error_kind_name(outlived.error()), "deadline_exceeded") << outlived.error().message;

  // The count is taken before the call because the header must be turned down before any
  // connection is opened; a line break in the terminal id would otherwise start a header of its
  // own.
  const size_t connections = cloud.stub.connection_count();
  SyncResult<Json> line_break = cloud.call("GET", "/silent", std::nullopt, "T-1\nx-injected: 1");
  ASSERT_FALSE(line_break.ok());
  EXPECT_EQ(line_break.error().kind, SyncErrorKind::Offline);
  EXPECT_EQ(cloud.stub.connection_count(), connections);
}

TEST(CloudTransport, CertificatesAreAlwaysVerifiedAndConnectionsReused) {
  StubbedCloud cloud;
  cloud.stub.script("GET", "/ping", stub_reply(200, "{}"));
  ASSERT_TRUE(cloud.call("GET", "/ping").ok());
  ASSERT_TRUE(cloud.call("GET", "/ping").ok());
  // Two calls over one connection: the first one's connection was kept and used again.
  EXPECT_EQ(cloud.stub.connection_count(), 1u);

  StubCloud untrusted(cloud.folder.root());
  StubCloud misnamed(cloud.folder.root(), StubCloudOptions{true, "cloud.other.test"});
  for (StubCloud* other : {&untrusted, &misnamed}) {
    other->script("GET", "/ping", stub_reply(200, "{}"));
    // Declared inside the loop so that each stub gets its own trust setting, in place of the one
    // made by StubbedCloud.
    ScopedEnv roots;
    // The misnamed stub's own CA is trusted; the untrusted stub's is not.
    roots.set(kCloudCaFileSetting, (other == &misnamed ? misnamed : cloud.stub).ca_file().string());
    SyncResult<Json> refused =
        perform_cloud_request<Json>(CloudRequest{"GET", other->origin() + "/ping", "tok", "", {}}, read_json_reply);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, SyncErrorKind::Offline) << refused.error().message;
    // The handshake fails before a request is written, so the token never reaches a server that
    // could not prove itself.
    EXPECT_TRUE(other->requests().empty());
  }
}

// The realtime socket's form of the same trust: an OpenSSL client context and a host per connection.
bool tls_handshake_succeeds(uint16_t port, const std::string& host) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  if (!apply_cloud_trust(context.native_handle()).ok()) return false;
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
  // The connection goes to loopback whatever the host is; the name serves only for checking the
  // certificate. A failed connect throws, so it cannot pass for a failed handshake.
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  // The host has to be set before the handshake, since the certificate is judged during it.
  if (!verify_cloud_host(stream.native_handle(), host).ok()) return false;
  boost::system::error_code failed;
  stream.handshake(asio::ssl::stream_base::client, failed);
  return !failed;
}

TEST(CloudTransport, SocketContextsVerifyTheSameWay) {
  StubbedCloud cloud;
  StubCloud misnamed(cloud.folder.root(), StubCloudOptions{true, "cloud.other.test"});
  EXPECT_TRUE(tls_handshake_succeeds(cloud.stub.port(), "127.0.0.1"));
  EXPECT_FALSE(tls_handshake_succeeds(cloud.stub.port(), "cloud.other.test"));
  EXPECT_FALSE(tls_handshake_succeeds(misnamed.port(), "cloud.other.test"));  // its CA is not trusted
  // The setting is read again for each new context, so the change takes effect at once. It
  // replaces the earlier CA and does not add to it, which is why the first stub is refused at the
  // end.
  cloud.env.set(kCloudCaFileSetting, misnamed.ca_file().string());
  EXPECT_TRUE(tls_handshake_succeeds(misnamed.port(), "cloud.other.test"));
  EXPECT_FALSE(tls_handshake_succeeds(misnamed.port(), "127.0.0.1"));
  EXPECT_FALSE(tls_handshake_succeeds(cloud.stub.port(), "127.0.0.1"));
}

TEST(CloudTransport, PlainHttpOnlyToLoopback) {
  const std::string closed = std::to_string(testing_support::free_port_run(1));
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"https://cloud.example.test/api/v1", true},
                                         {"http://127.0.0.1:" + closed + "/", true},
                                         {"http://127.9.8.7/", true},
                                         {"http://[::1]:" + closed + "/", true},
                                         {"http://localhost:" + closed + "/", true},
                                         {"HTTP://LOCALHOST/", true},
                                         {"http://cloud.example.test/", false},
                                         {"http://10.0.0.1/", false},
                                         {"http://127.0.0.1.cloud.example.test/", false},
                                         {"http://127.0.0.1@cloud.example.test/", false},
                                         {"http://[::ffff:127.0.0.1]:" + closed + "/", false}}) {
    Status checked = check_cloud_url(c.url);
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(checked.error().message, "cloud URL must use https: " + c.url);
    }
  }
}

TEST(CloudTransport, UnusableUrlsAreOfflineWithoutAConnection) {
  TempStoreEnv folder;
  // This stub speaks plain HTTP, so a request that slipped through would reach it and be counted.
  StubCloud plain(folder.root(), StubCloudOptions{false, ""});
  const std::string port = std::to_string(plain.port());
  // The three URLs fail for different reasons: a host outside the loopback rule, a scheme that is
  // not HTTP, and an address whose bracket is never closed.
  for (const std::string& url : std::vector<std::string>{"http://[::ffff:127.0.0.1]:" + port + "/", "ftp://127.0.0.1:" + port + "/",
                                 "https://[::1"}) {
    SyncResult<Json> result = perform_cloud_request<Json>(CloudRequest{"GET", url, "tok", "", {}}, read_json_reply);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error().kind, SyncErrorKind::Offline) << url;
    EXPECT_FALSE(result.error().message.empty());
    // The message may end up in front of people or in a log, so it must not contain the token.
    EXPECT_EQ(result.error().message.find("tok"), std::string::npos);
  }
  EXPECT_EQ(plain.connection_count(), 0u);
}

}  // namespace
}  // namespace pos
