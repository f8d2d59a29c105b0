// The courier that carries the node's messages to the other tills, and the requests to the leader.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <thread>

#include "core/lan/consensus/consensus_transport.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// T4 is on the roster, but no test records an address for it.
const std::vector<std::string> kRoster{"T1", "T2", "T3", "T4"};

// Answers one connection with `answer` over the till's own certificate, then closes.
class OneAnswerPeer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening when the thread
  // starts, so a client may connect as soon as the constructor returns.
  OneAnswerPeer(std::shared_ptr<const LanTlsConfig> tls, std::string answer)
      : tls_(std::move(tls)), answer_(std::move(answer)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~OneAnswerPeer() {
    if (!served_) {
      // Wakes the accept that nobody came to.
      tcp::socket nudge(io_);
      // The result does not matter: the nudge closes at the end of this block without a handshake,
      // so serve() returns on the error and the join below can finish.
      boost::system::error_code ignored;
      nudge.connect(endpoint(), ignored);
    }
    thread_.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  void serve() {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    // Set before the error check, so the destructor does not nudge an accept that has already
    // returned. It is atomic because the destructor reads it from the test's thread.
    served_ = true;
    if (ec) return;
    asio::ssl::stream<tcp::socket&> stream(socket, tls_->context);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    std::string request;
    // The count runs through the blank line, but the buffer may already hold part of the body.
    const size_t head = asio::read_until(stream, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    if (ec) return;
    const size_t at = request.find("content-length: ");
    const size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
    // Reads just the missing rest: with a head of 100, a length of 50 and 120 bytes in the buffer,
    // 30 more. The request is taken in whole because closing a socket with unread bytes can reset
    // the connection and lose the answer.
    if (request.size() < head + length) asio::read(stream, asio::dynamic_buffer(request), asio::transfer_exactly(head + length - request.size()), ec);
    asio::write(stream, asio::buffer(answer_), ec);
    socket.close(ec);
  }

  std::shared_ptr<const LanTlsConfig> tls_;
  std::string answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> served_{false};
  std::thread thread_;
};

class ConsensusTransport : public LanCluster {
 protected:
  // Credentials that do not load fail the test and give a null pointer, so the test goes on to its
  // own checks.
  std::shared_ptr<const LanTlsConfig> client_of(const ClusterTill& till) {
    auto tls = load_lan_client_tls(till.scope);
    EXPECT_TRUE(tls.ok());
    return tls.ok() ? *tls : nullptr;
  }
  // Runs the courier until no request is open, for at most `limit`.
  bool drain(ConsensusCourier& courier, std::chrono::milliseconds limit = 20s) {
    return eventually(
        [&] {
          courier.run_for(10ms);
          return courier.open_requests() == 0;
        },
        limit);
  }
  static VoteRequest vote_from_t1() { return VoteRequest{Envelope{1, 1, 1, "T1"}, 0, 0}; }
};

// Four messages end in two posts: T4 has no recorded address, and of the two messages for T2 only
// one is posted.
TEST_F(ConsensusTransport, AMessageGoesOnlyToAPeerWithAnAddress) {
  ClusterTill& t1 = add_till("T1", kRoster);
  ClusterTill& t2 = add_till("T2", kRoster);
  std::atomic<int> posted{0};
  LanRouteHooks counting;
  // Counts the posts and answers with no message. The counter is atomic because the hook runs on
  // the listeners' side, not in the test's own code.
  counting.consensus_hook = [&posted](const ApiState&, const PeerIdentity&, const LanMessage&) {
    ++posted;
    return std::optional<LanMessage>();
  };
  ClusterTill& t3 = add_till("T3", kRoster);
  start_listener(t2, counting);
  start_listener(t3, counting);
  record_peer(t1, "T2", t2.endpoint());
  record_peer(t1, "T3", t3.endpoint());
  ConsensusCourier courier(t1.state, 2s);
  AppendRequest append_to_t3{Envelope{1, 1, 1, "T1"}, 0, 0, {}, 0, std::nullopt};
  courier.send_consensus_messages({{"T2", vote_from_t1()}, {"T3", append_to_t3}, {"T4", vote_from_t1()},
                                   {"T2", VoteResponse{Envelope{1, 1, 1, "T1"}, true, std::nullopt}}},
                                  client_of(t1));
  ASSERT_TRUE(drain(courier));
  EXPECT_EQ(posted.load(), 2);
}

TEST_F(ConsensusTransport, ARefusalIsOneBoundedLine) {
  ClusterTill& t1 = add_till("T1", kRoster);
  ClusterTill& t2 = add_till("T2", kRoster);
  auto credentials = load_lan_server_credentials(t2.scope);
  ASSERT_TRUE(credentials.ok());
  auto server_tls =
      build_lan_server_tls(credentials->certificate, credentials->private_key_pkcs8, credentials->acceptance);
  ASSERT_TRUE(server_tls.ok());
  std::string body;
  // Each line is 49 letters and a line break, 50 bytes, so forty of them match the content-length
  // of 2000 sent below.
  for (int line = 0; line < 40; ++line) body += std::string(49, 'x') + "\n";
  ASSERT_EQ(body.size(), 2000u);
  // The peer answers with T2's own certificate, so the courier accepts it as T2 and gets as far as
  // reading the refusal.
  OneAnswerPeer peer(*server_tls, "HTTP/1.0 409 Conflict\r\ncontent-length: 2000\r\n\r\n" + body);
  record_peer(t1, "T2", peer.endpoint());

  ConsensusCourier courier(t1.state, 5s);
  courier.send_consensus_messages({{"T2", vote_from_t1()}}, client_of(t1));
  ASSERT_TRUE(drain(courier));
  std::vector<std::string> lines = new_lan_lines(t1);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches only at the start of the line, so this is a prefix check.
  EXPECT_EQ(lines[0].rfind("peer T2 refused a consensus message: 409 \"xxx", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\\nxxx"), std::string::npos) << "line breaks written as \\n";
  // The body alone is 2000 bytes, so a line this short shows that it was cut.
  EXPECT_LT(lines[0].size(), 700u);
}

TEST_F(ConsensusTransport, ASilentPeerIsDroppedAfterTheLimitWithoutALine) {
  ClusterTill& t1 = add_till("T1", kRoster);
  SilentPeer silent;
  record_peer(t1, "T2", silent.endpoint());
  ConsensusCourier courier(t1.state, 200ms);
  courier.send_consensus_messages({{"T2", vote_from_t1()}}, client_of(t1));
  // The first request is still open, so this second message for T2 opens no other request.
  courier.send_consensus_messages({{"T2", vote_from_t1()}}, client_of(t1));
  EXPECT_EQ(courier.open_requests(), 1u) << "one request open per peer";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(drain(courier));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  // Only the time limit ended the request. Unlike a refusal, that writes no log line.
  EXPECT_TRUE(new_lan_lines(t1).empty());
  courier.send_consensus_messages({{"T2", vote_from_t1()}}, client_of(t1));
  EXPECT_EQ(courier.open_requests(), 1u) << "the peer takes a request again";
}

TEST_F(ConsensusTransport, ASilentLeaderDidNotAnswerInTime) {
  ClusterTill& t1 = add_till("T1", kRoster);
  SilentPeer silent;
  // The address accepts a connection but never answers, so the three kinds of request below can
  // end only by their 200 ms limit.
  LeaderAddress leader{"T2", silent.endpoint()};
  Result<LanPeerReply> lease = send_lease_request_to_leader(leader, client_of(t1), Json::object(), 200ms);
  ASSERT_FALSE(lease.ok());
  EXPECT_EQ(lease.error().message, "leader did not answer in time");
  Result<LanPeerReply> reconcile = submit_reconcile_to_leader(leader, client_of(t1), Json::object(), 200ms);
  ASSERT_FALSE(reconcile.ok());
  EXPECT_EQ(reconcile.error().message, "leader did not answer in time");
  Result<LanPeerReply> decrement = send_stock_decrement_to_leader(leader, client_of(t1), Json::object(), 200ms);
  ASSERT_FALSE(decrement.ok());
  EXPECT_EQ(decrement.error().code, "peer_timeout");
}

TEST_F(ConsensusTransport, ALeaderAnswerOverAnotherCertificateDoesNotCount) {
  ClusterTill& t1 = add_till("T1", kRoster);
  ClusterTill& t2 = add_till("T2", kRoster);
  LanRouteHooks hooks;
  hooks.action_hook = [](const ApiState&, const PeerIdentity&, const std::string&, const Json&) {
    return LanActionAnswer{200, Json{{"ok", true}}};
  };
  start_listener(t2, hooks);
  Result<LanPeerReply> asked_t2 = send_lease_request_to_leader({"T2", t2.endpoint()}, client_of(t1), Json::object());
  ASSERT_TRUE(asked_t2.ok()) << asked_t2.error().message;
  EXPECT_EQ(asked_t2->reply_status, 200);
  // The same listener has just answered with 200 as T2. Only the expected till differs here, so
  // the answer fails because the certificate is not T3's.
  Result<LanPeerReply> asked_t3 = send_lease_request_to_leader({"T3", t2.endpoint()}, client_of(t1), Json::object());
  EXPECT_FALSE(asked_t3.ok());
}

TEST_F(ConsensusTransport, TheOutboxHoldsFiveHundredTwelve) {
  ClusterTill& t1 = add_till("T1", kRoster);
  ConsensusRuntime& runtime = t1.consensus();
  // Queues for T0 to T512, one more than fits. The last one kept is T511, so a full outbox turns
  // the newest message away and does not drop the oldest.
  for (int i = 0; i < 513; ++i) queue_lan_message(runtime, "T" + std::to_string(i), vote_from_t1());
  std::vector<LanEventList<LanMessage>::Entry> taken = runtime.outbox.take_all();
  ASSERT_EQ(taken.size(), 512u);
  EXPECT_EQ(taken.back().first, "T511");
}

}  // namespace
}  // namespace consensus_test
