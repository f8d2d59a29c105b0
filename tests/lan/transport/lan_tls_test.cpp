#include "core/lan/transport/lan_tls.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ssl.h>

#include <thread>

#include "core/lan/pki/signed_roster.h"
#include "tests/lan/transport/lan_transport_fixture.h"
#include "tests/support/lan_test_ca.h"

namespace pos::testing_support {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using TlsSocket = asio::ssl::stream<tcp::socket>;

// The body carries the terminal id of the identity the listener worked out for the peer, so a 200
// shows that the request got past the handshake and reached a hook.
LanRouteHooks summary_only() {
  LanRouteHooks hooks;
  hooks.summary_hook = [](const ApiState&, const PeerIdentity& peer) { return Json{{"peer", peer.terminal_id()}}; };
  return hooks;
}

// A blocking TLS connection to the listener with `tls`; the handshake's error, if any.
struct RawTlsClient {
  // A failed connect throws, while a refused handshake is kept in handshake_error for the test to
  // judge. Under TLS 1.3 the client can finish its handshake before the server has checked the
  // client's certificate, so an empty handshake_error does not prove acceptance; only a completed
  // get() does.
  RawTlsClient(const tcp::endpoint& to, asio::ssl::context& context) : socket(io, context) {
    socket.next_layer().connect(to);
    socket.handshake(asio::ssl::stream_base::client, handshake_error);
  }
  // One HTTP/1.1 keep-alive GET; the status, or 0 when the exchange failed.
  unsigned get(const std::string& target) {
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "pos-lan");
    request.keep_alive(true);
    boost::system::error_code ec;
    http::write(socket, request, ec);
    if (ec) return 0;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, ec);
    return ec ? 0 : response.result_int();
  }
  // Declared before socket, which is built on it and must be destroyed first.
  asio::io_context io;
  TlsSocket socket;
  boost::system::error_code handshake_error;
  // Kept across get() calls because a read may take in octets beyond the response it parses, and
  // those belong to the next one on the same connection.
  boost::beast::flat_buffer buffer;
};

class LanTls : public LanTransportTest {};

TEST_F(LanTls, TwoLanEndsAgreeTls13WithTheFixedSuiteGroupAndScheme) {
  start_listener(summary_only());
  std::shared_ptr<const LanTlsConfig> tls = client_tls();
  RawTlsClient client(endpoint(), tls->context);
  ASSERT_FALSE(client.handshake_error) << client.handshake_error.message();
  // The checks below ask OpenSSL what was really agreed on this connection, not what the context
  // was configured to offer.
  SSL* ssl = client.socket.native_handle();
  EXPECT_STREQ(SSL_get_version(ssl), "TLSv1.3");
  EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)), "TLS_AES_256_GCM_SHA384");
  EXPECT_EQ(SSL_get_negotiated_group(ssl), NID_X25519);
  int scheme = 0;
  ASSERT_EQ(SSL_get_peer_signature_type_nid(ssl, &scheme), 1);
  EXPECT_EQ(scheme, NID_ED25519);
  EXPECT_EQ(client.get("/lan/v1/summary"), 200u);
}

TEST_F(LanTls, Tls12OnlyEndsFailAgainstBothSides) {
  start_listener(summary_only());
  // A client that offers TLS 1.2 alone, with a certificate the listener would accept.
  std::shared_ptr<const LanTlsConfig> old_client = client_tls();
  // client_tls builds a new config on each call, so narrowing this one to TLS 1.2 changes no other
  // client.
  SSL_CTX_set_min_proto_version(old_client->context.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(old_client->context.native_handle(), TLS1_2_VERSION);
  RawTlsClient client(endpoint(), old_client->context);
  EXPECT_TRUE(client.handshake_error);
  EXPECT_TRUE(lan_line_appears(scope_, "LAN TLS handshake from 127.0.0.1:"));

  // A server that speaks TLS 1.2 alone: the LAN client refuses it.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const uint16_t old_port = acceptor.local_endpoint().port();
  // The acceptor is already listening and its port already read, so the client may connect before
  // this thread reaches accept; the connection waits in the backlog.
  std::thread server([&] {
    auto old_server = build_lan_server_tls(t1_.certificate, t1_.private_key_pkcs8,
                                           fixed_acceptance(ca_.public_key(), {"T1", "T2"}));
    ASSERT_TRUE(old_server.ok());
    SSL_CTX_set_min_proto_version((*old_server)->context.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version((*old_server)->context.native_handle(), TLS1_2_VERSION);
    TlsSocket stream(io, (*old_server)->context);
    acceptor.accept(stream.next_layer());
    boost::system::error_code ignored;
    stream.handshake(asio::ssl::stream_base::server, ignored);
  });
  Result<LanPeerReply> reply = call_lan_peer(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), old_port), "T1",
                                             client_tls(), "GET", "/lan/v1/summary", std::nullopt, kCallLimit);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the process.
  server.join();
  ASSERT_FALSE(reply.ok());
  // rfind with position 0 that returns 0 means the message starts with this prefix; what follows
  // it is the reason.
  EXPECT_EQ(reply.error().message.rfind("TLS handshake with 127.0.0.1:" + std::to_string(old_port) + ": ", 0), 0u)
      << reply.error().message;
}

TEST_F(LanTls, TheListenerNamesWhyItRefusedAClientCertificate) {
  start_listener(summary_only());
  test::LanTestCa other("Other CA");
  const int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    const char* name;
    const test::LanTestCa* issuer;
    std::string terminal;
    std::string branch;
    int64_t not_after_s;
    std::string kind;
  };
  // Each row spoils one property and leaves the others valid. Signature and expiry failures carry
  // OpenSSL's own reasons, while a wrong branch and an unknown terminal both surface as an
  // application verification failure.
  const std::vector<Case> cases{
      {"another CA", &other, "T2", "b1", 1'900'000'000, "certificate signature failure"},
      {"expired a second ago", &ca_, "T2", "b1", now_s - 1, "certificate has expired"},
      {"another branch", &ca_, "T2", "b2", 1'900'000'000, "application verification failure"},
      {"not in the roster", &ca_, "T3", "b1", 1'900'000'000, "application verification failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TerminalCertRequest request;
    request.terminal_id = c.terminal;
    request.branch_id = c.branch;
    request.not_after_unix_s = c.not_after_s;
    LanTerminalCredentials credentials = issue_lan_terminal(*c.issuer, request);
    // The client's own acceptance fits the listener's certificate, so it has no reason to break
    // off first.
    auto tls = build_lan_client_tls(credentials.certificate, credentials.private_key_pkcs8,
                                    fixed_acceptance(ca_.public_key(), {"T1", "T2"}));
    ASSERT_TRUE(tls.ok());
    Result<LanPeerReply> reply = call("GET", "/lan/v1/summary", std::nullopt, *tls);
    EXPECT_FALSE(reply.ok());
    EXPECT_TRUE(lan_line_appears(scope_, c.kind)) << c.kind;
  }
  // Without a certificate the handshake itself is refused.
  asio::ssl::context bare(asio::ssl::context::tls_client);
  // With the client's check of the server switched off, the missing client certificate is the only
  // ground for refusal.
  bare.set_verify_mode(asio::ssl::verify_none);
  RawTlsClient client(endpoint(), bare);
  // The refusal may arrive only after the client's side of the handshake is done, so the failed
  // exchange is tested and not handshake_error.
  EXPECT_EQ(client.get("/lan/v1/summary"), 0u);
  EXPECT_TRUE(lan_line_appears(scope_, "did not return a certificate"));
  // Each logged handshake line must name the peer's address first and then the reason; lines about
  // other matters are passed over.
  for (const std::string& line : lan_lines_of(scope_)) {
    if (line.find("handshake") != std::string::npos) {
      EXPECT_EQ(line.rfind("LAN TLS handshake from 127.0.0.1:", 0), 0u) << line;
      EXPECT_NE(line.find(" refused: "), std::string::npos) << line;
    }
  }
}

TEST_F(LanTls, TheClientNamesWhyItRefusedTheServerCertificate) {
  start_listener(summary_only());
  test::LanTestCa other("Other CA");
  // One valid T2 identity serves every row below; only what the client accepts of the server
  // varies.
  LanTerminalCredentials t2 = issue_lan_terminal(ca_, [] {
    test::TerminalCertRequest request;
    request.terminal_id = "T2";
    return request;
  }());
  struct Case {
    const char* name;
    std::shared_ptr<const PeerAcceptance> acceptance;
    std::string kind;
  };
  // The listener presents the same T1 certificate throughout, so each refusal follows from the
  // acceptance: a foreign CA key breaks the signature check, a roster without T1 or branch b9
  // breaks the application's own check.
  const std::vector<Case> cases{
      {"another CA's key", fixed_acceptance(other.public_key(), {"T1", "T2"}), "certificate signature failure"},
      {"T1 not in the roster", fixed_acceptance(ca_.public_key(), {"T2"}), "application verification failure"},
      {"another branch", fixed_acceptance(ca_.public_key(), {"T1", "T2"}, "b9"), "application verification failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = build_lan_client_tls(t2.certificate, t2.private_key_pkcs8, c.acceptance);
    ASSERT_TRUE(tls.ok());
    Result<LanPeerReply> reply = call("GET", "/lan/v1/summary", std::nullopt, *tls);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message.rfind("TLS handshake with " + address_text() + ": ", 0), 0u) << reply.error().message;
    EXPECT_NE(reply.error().message.find(c.kind), std::string::npos) << reply.error().message;
  }
}

TEST_F(LanTls, ARosterAdoptedWhileListeningCountsFromTheNextHandshake) {
  start_listener(summary_only());
  std::shared_ptr<const LanTlsConfig> tls = client_tls();
  // Opened and used while T2 is still in the roster, so that the last check can tell an
  // established connection from a new handshake.
  RawTlsClient open(endpoint(), tls->context);
  ASSERT_FALSE(open.handshake_error);
  ASSERT_EQ(open.get("/lan/v1/summary"), 200u);

  // The roster now holds T1 alone. The listener is not restarted and the client config is
  // unchanged, so the refusal of T2 shows that the listener consults the roster anew for a
  // handshake.
  adopt_test_roster(scope_, ids_, ca_, {"T1"}, 2);
  Result<LanPeerReply> refused = call("GET", "/lan/v1/summary", std::nullopt, tls);
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(lan_line_appears(scope_, "application verification failure"));
  // The connection opened before stays.
  EXPECT_EQ(open.get("/lan/v1/summary"), 200u);
}

TEST(LanTlsConfig, BadCredentialsAreRefusedWithTheirPrefix) {
  test::LanTestCa ca;
  auto acceptance = fixed_acceptance(ca.public_key(), {"T1"});
  // The octets are neither a certificate nor a key, so building the config fails before any
  // connection exists. The prefix tells the server role from the client role.
  auto server = build_lan_server_tls(Bytes{1, 2, 3}, Bytes{4, 5}, acceptance);
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(server.error().message.rfind("LAN server certificate/key rejected: ", 0), 0u);
  auto client = build_lan_client_tls(Bytes{1, 2, 3}, Bytes{4, 5}, acceptance);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message.rfind("LAN client certificate/key rejected: ", 0), 0u);
  // The description of an acceptance must not mention the CA key field.
  EXPECT_EQ(describe(*acceptance).find("ca_public_key"), std::string::npos);
}

}  // namespace
}  // namespace pos::testing_support
