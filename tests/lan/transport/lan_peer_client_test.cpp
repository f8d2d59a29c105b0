/*
 * Checks the client side of one call between tills over TLS: what it writes, how it reads the
 * answer and how it words each failure. Each stub is a TLS server with a canned answer that also
 * records the request bytes it received. A call connects, completes the handshake, compares the
 * peer's certificate identity with the terminal it meant to reach, and then writes the request and
 * reads the reply. The tests follow that order and break one step at a time.
 */
#include "core/lan/transport/lan_peer_client.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <thread>

#include "tests/lan/transport/lan_transport_fixture.h"

namespace pos::testing_support {
namespace {

namespace asio = boost::asio;

// Gives the stubs T1's identity and dials them as T1, so a test departs from a matching pair only
// where it means to.
class LanPeerClient : public LanTransportTest {
 protected:
  std::shared_ptr<const LanTlsConfig> server_tls() {
    auto built = build_lan_server_tls(t1_.certificate, t1_.private_key_pkcs8, fixed_acceptance(ca_.public_key(), {"T1", "T2"}));
    // ASSERT_TRUE cannot be used in a function that returns a value, hence EXPECT_TRUE.
    EXPECT_TRUE(built.ok());
    return *built;
  }
  // Expects the peer to be "T1", matching the certificate from server_tls. Tests about another
  // identity or address use call_lan_peer directly.
  Result<LanPeerReply> call_stub(RawTlsStub& stub, const std::string& method, const std::string& path,
                                 std::optional<Json> body = {}, std::chrono::milliseconds limit = kCallLimit) {
    return call_lan_peer(stub.endpoint(), "T1", client_tls(), method, path, std::move(body), limit);
  }
};

TEST_F(LanPeerClient, SendsOneHandBuiltHttp10Request) {
  {
    // The answer has no content-length, so the body is whatever follows the blank line until the
    // stream ends.
    RawTlsStub stub(server_tls(), "HTTP/1.0 200 OK\r\n\r\n{}");
    Result<LanPeerReply> reply = call_stub(stub, "GET", "/lan/v1/summary");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    // The request is compared byte for byte: without a body there is no content-type or
    // content-length header.
    EXPECT_EQ(stub.request(), "GET /lan/v1/summary HTTP/1.0\r\nhost: pos-lan\r\n\r\n");
    ASSERT_TRUE(reply->peer.has_value());
    EXPECT_EQ(reply->peer->terminal_id(), "T1");
  }
  RawTlsStub stub(server_tls(), "HTTP/1.0 200 OK\r\n\r\n{}");
  Result<LanPeerReply> reply = call_stub(stub, "POST", "/lan/v1/lease/request", Json{{"n", "é"}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  // The length counts bytes and not characters: {"n":"é"} is 9 characters, but é takes two bytes
  // in UTF-8, giving 10.
  EXPECT_EQ(stub.request(),
            "POST /lan/v1/lease/request HTTP/1.0\r\nhost: pos-lan\r\ncontent-type: application/json\r\n"
            "content-length: 10\r\n\r\n{\"n\":\"é\"}");
}

TEST_F(LanPeerClient, AServerOfAnotherTerminalIsRefusedBeforeAWordIsWritten) {
  // T1's listener at the address this till holds for T2, or for itself.
  for (const char* addressed : {"T2", "T9"}) {
    SCOPED_TRACE(addressed);
    RawTlsStub stub(server_tls(), "HTTP/1.0 200 OK\r\n\r\n{}");
    Result<LanPeerReply> reply = call_lan_peer(stub.endpoint(), addressed, client_tls(), "POST", "/lan/v1/append",
                                               Json{{"term", 3}}, kCallLimit);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, kPeerOtherTerminalCode);
    EXPECT_EQ(reply.error().message,
              "peer " + stub.address_text() + " answered as 'T1', not '" + std::string(addressed) + "'");
    // The handshake has to succeed for the client to learn the name T1, so an empty request shows
    // that the comparison happens before the write.
    EXPECT_EQ(stub.request(), "") << "nothing may reach the wrong till";
  }
}

TEST_F(LanPeerClient, ReadsTheStatusAndBodyItselfAndFailsWithoutAStatus) {
  struct Case {
    const char* name;
    std::string answer;
    int status;  // 0: no status line
    Json body;
  };
  // A body that is not JSON becomes a string with its trailing space removed, and headers without
  // a closing blank line give an empty string. A 503 is still a successful call, since the status
  // is handed to the caller. A status of 70000 counts as no status line at all, while "+204" reads
  // as 204.
  const std::vector<Case> cases{
      {"503 with JSON", "HTTP/1.1 503 Service Unavailable\r\ncontent-type: application/json\r\n\r\n{\"error\":\"ERR_NOT_READY\",\"v\":1}",
       503, Json{{"error", "ERR_NOT_READY"}, {"v", 1}}},
      {"text", "HTTP/1.0 200 OK\r\n\r\nhello ", 200, Json("hello")},
      {"no blank line", "HTTP/1.0 200 OK\r\ncontent-type: text/plain", 200, Json("")},
      {"version alone", "HTTP/1.1", 0, {}},
      {"nothing", "", 0, {}},
      {"70000", "HTTP/1.1 70000 Odd\r\n\r\n{}", 0, {}},
      {"a plus sign", "HTTP/1.1 +204 Fine\r\n\r\n", 204, Json("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTlsStub stub(server_tls(), c.answer);
    Result<LanPeerReply> reply = call_stub(stub, "GET", "/lan/v1/summary");
    if (c.status == 0) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().message, "peer " + stub.address_text() + " sent no status line");
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->reply_status, c.status);
    EXPECT_EQ(reply->reply_body, c.body);
  }
}

TEST_F(LanPeerClient, FailuresNameTheStepAndTheAddress) {
  {
    RawTlsStub plain(server_tls(), "", RawTlsStub::Mode::plain);
    Result<LanPeerReply> reply = call_stub(plain, "GET", "/lan/v1/summary");
    ASSERT_FALSE(reply.ok());
    // rfind with position 0 tests for a prefix. What follows the address is the TLS library's own
    // wording, so it is not compared.
    EXPECT_EQ(reply.error().message.rfind("TLS handshake with " + plain.address_text() + ": ", 0), 0u)
        << reply.error().message;
  }
  {
    asio::io_context io;
    // Binding to port 0 lets the system pick a free port. Closing the acceptor afterwards leaves
    // an address where the connection is refused.
    tcp::acceptor closed(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const tcp::endpoint gone = closed.local_endpoint();
    closed.close();
    Result<LanPeerReply> reply = call_lan_peer(gone, "T1", client_tls(), "GET", "/lan/v1/summary", std::nullopt, kCallLimit);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message.rfind("connect 127.0.0.1:" + std::to_string(gone.port()) + ": ", 0), 0u)
        << reply.error().message;
  }
  // An IPv6 address is put in brackets so that its colons cannot be confused with the one before
  // the port.
  EXPECT_EQ(lan_address_text(tcp::endpoint(asio::ip::make_address("::1"), 7645)), "[::1]:7645");
  {
    // The body is 5 MiB, or 5242880 bytes, which is over the limit of 4194304. The call fails
    // instead of returning a truncated body.
    RawTlsStub huge(server_tls(), "HTTP/1.0 200 OK\r\n\r\n" + std::string(5 * 1024 * 1024, 'x'));
    Result<LanPeerReply> reply = call_stub(huge, "GET", "/lan/v1/summary");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, "response from " + huge.address_text() + ": answer larger than 4194304 bytes");
  }
  {
    RawTlsStub silent(server_tls(), "", RawTlsStub::Mode::silent);
    // The short limit keeps the test quick. A timeout has its own code, which lets a caller tell
    // it apart, and its message names neither step nor address.
    Result<LanPeerReply> reply = call_stub(silent, "GET", "/lan/v1/summary", std::nullopt, std::chrono::milliseconds(200));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, "peer_timeout");
    EXPECT_EQ(reply.error().message, "timed out");
  }
}

}  // namespace
}  // namespace pos::testing_support
