/*
 * Runs the real LAN listener on loopback and talks to it over mutual TLS, as peer T2, as the till
 * itself (T1), or as a client that misbehaves. The tests follow its life from choosing a port,
 * through serving, renewing its certificate and surviving accept errors, to ending and being
 * started again. State shared through the runtime shows where it stands: lan_listener_started says
 * whether a round holds the listener, and the port is 0 while nothing is bound. Limits, listen
 * address and stored identity are arranged before a start, since the listener runs on its own
 * thread, and outcomes are awaited by polling or through the log.
 */
#include "core/lan/transport/lan_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>

#include "core/api_runtime/tenant_settings.h"
#include "core/base/lossy_text.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/local_db/document_layer.h"
#include "tests/lan/transport/lan_transport_fixture.h"

namespace pos::testing_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Hooks that record what reached them and answer as the test says.
struct RecordingHooks {
  // Atomic because the hook counts on the listener's side while the test reads the total from its
  // own thread.
  std::atomic<int> action_calls{0};
  std::mutex mutex;
  std::vector<std::string> actions;
  // Empty stands for a till without a consensus node, which the route turns into 503
  // ERR_NOT_READY.
  std::optional<LanMessage> consensus_reply;

  // The consensus and action hooks capture this, so the object has to stay alive for as long as a
  // request can still reach them.
  LanRouteHooks hooks() {
    LanRouteHooks made;
    made.summary_hook = [](const ApiState&, const PeerIdentity& peer) {
      return Json{{"caller", peer.terminal_id()}, {"v", 1}};
    };
    made.consensus_hook = [this](const ApiState&, const PeerIdentity&, const LanMessage&) {
      std::lock_guard lock(mutex);
      return consensus_reply;
    };
    // Status 201 and the echoed action and body mark an answer as the hook's own: the tests can
    // see which action name a path maps to and that the body arrived unchanged.
    made.action_hook = [this](const ApiState&, const PeerIdentity&, const std::string& action, const Json& body) {
      ++action_calls;
      std::lock_guard lock(mutex);
      actions.push_back(action);
      return LanActionAnswer{201, Json{{"action", action}, {"body", body}}};
    };
    return made;
  }
};

Envelope envelope_from(const std::string& from) {
  Envelope envelope;
  envelope.term = 3;
  envelope.roster_epoch = 1;
  envelope.from = from;
  return envelope;
}

// Builds a complete, well-formed vote, so that when a test varies the sender or removes one field,
// that change alone explains the answer.
Json vote_from(const std::string& from) {
  VoteRequest vote;
  vote.envelope = envelope_from(from);
  vote.last_log_seq = 4;
  vote.last_log_term = 2;
  return serialize_vote_request(vote);
}

// A POST whose body text is `body` exactly (the peer client writes JSON values only).
Result<LanPeerReply> post_raw(const tcp::endpoint& to, const std::shared_ptr<const LanTlsConfig>& tls,
                              const std::string& path, const std::string& body) {
  asio::io_context io;
  asio::ssl::stream<tcp::socket> stream(io, tls->context);
  boost::system::error_code ec;
  stream.next_layer().connect(to, ec);
  if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
  // Only a failed connect or handshake becomes an error result here; what happens later is judged
  // by the answer that was read.
  if (ec) return fail(ec.message());
  const std::string request = "POST " + path + " HTTP/1.0\r\nhost: pos-lan\r\ncontent-type: application/json\r\n" +
                              "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // A write error is not acted on, because a server may answer before it has taken the whole body,
  // as with a 413. The loop below still collects that answer.
  asio::write(stream, asio::buffer(request), ec);
  std::string answer;
  std::array<char, 4096> chunk{};
  // The octets of each read are appended before the error is looked at, so data that arrives
  // together with the end is kept. The end of the connection is the normal way out, which is why
  // the request is HTTP/1.0 without keep-alive.
  for (;;) {
    const size_t got = stream.read_some(asio::buffer(chunk), ec);
    answer.append(chunk.data(), got);
    if (ec) break;
  }
  // lossy_utf8 replaces invalid sequences, so text that comes back unchanged was valid UTF-8.
  EXPECT_EQ(lossy_utf8(answer), answer) << "the answer is not valid UTF-8";
  return read_lan_peer_answer("stub", answer);
}

class LanListener : public LanTransportTest {};

TEST_F(LanListener, ComesUpOnItsPortAndMovesPastTakenOnes) {
  const uint16_t first = runtime_->first_port;
  asio::io_context io;
  // Holding the first port for the whole test makes the listener step to first + 1.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), first));
  start_listener();
  EXPECT_EQ(port(), first + 1);
  EXPECT_TRUE(runtime_->lan_listener_started.load());
  EXPECT_TRUE(lan_line_appears(scope_, "LAN mTLS listener up on 127.0.0.1:" + std::to_string(first + 1) + " (/lan/v1)"));
  Result<LanPeerReply> reply = call("GET", "/lan/v1/summary");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->reply_status, 200);
}

TEST_F(LanListener, AllSixPortsTakenFailsWithTheLastAndTheNextRoundBinds) {
  const uint16_t first = runtime_->first_port;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> taken;
  for (uint16_t offset = 0; offset < 6; ++offset) {
    taken.push_back(std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), first + offset)));
  }
  // The thread is started directly with a setup, because this round is expected to end without a
  // port.
  LanListenerSetup setup;
  setup.credentials = [scope = scope_] { return load_lan_server_credentials(scope); };
  start_lan_listener_thread(state_, setup);
  // The message names first + 5, the last of the six ports tried, and not the first that was
  // taken.
  ASSERT_TRUE(lan_line_appears(scope_, "LAN listener failed to start: bind 127.0.0.1:" + std::to_string(first + 5) +
                                           ": Address already in use"));
  // The flag has to drop again after a failed start, since a round that finds it set starts
  // nothing.
  ASSERT_TRUE(eventually([&] { return !runtime_->lan_listener_started.load(); }));
  EXPECT_EQ(port(), 0);
  // Only the fourth port is freed, so the next round has to walk past three taken ones and binds
  // first + 3.
  taken[3].reset();
  start_listener();
  EXPECT_EQ(port(), first + 3);
}

TEST_F(LanListener, AnAddressItCannotBindFailsAtTheFirstPort) {
  runtime_->listen_address = "192.0.2.1";  // only ever bound, never sent to
  LanListenerSetup setup;
  setup.credentials = [scope = scope_] { return load_lan_server_credentials(scope); };
  start_lan_listener_thread(state_, setup);
  // Waits for either outcome, because on a machine that does own the address the listener comes up
  // and the test is skipped instead of timing out.
  ASSERT_TRUE(eventually([&] { return !runtime_->lan_listener_started.load() || port() != 0; }));
  if (port() != 0) GTEST_SKIP() << "192.0.2.1 is assigned to this machine, so binding it works here";
  EXPECT_TRUE(lan_line_appears(scope_, "LAN listener failed to start: bind 192.0.2.1:" +
                                           std::to_string(runtime_->first_port) + ": "));
  // No line may mention the second port, which shows that the walk ended at the first.
  for (const std::string& line : lan_lines_of(scope_)) {
    EXPECT_EQ(line.find(":" + std::to_string(runtime_->first_port + 1)), std::string::npos) << line;
  }
}

TEST_F(LanListener, TheRoundStartsNothingWithoutTheSettingAStateOrAnUnexpiredCertificate) {
  // Each arrange step spoils one condition of an otherwise startable till, and the reseeding at
  // the end of the loop repairs it, so the cases do not build on one another.
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases{
      {"TRUE", [&] { ASSERT_TRUE(upsert_tenant_setting(state_, "lan.enabled", "TRUE", 0, "owner").ok()); }},
      {"1", [&] { ASSERT_TRUE(upsert_tenant_setting(state_, "lan.enabled", "1", 0, "owner").ok()); }},
      {"no state", [&] {
         std::optional<LanPkiState> pki = load_lan_pki_state(scope_);
         ASSERT_TRUE(pki.has_value());
         pki->certificate.clear();
         ASSERT_TRUE(write_document(scope_, kLanPkiDocumentKey, lan_pki_state_json(*pki)).ok());
       }},
      {"expired", [&] {
         std::optional<LanPkiState> pki = load_lan_pki_state(scope_);
         ASSERT_TRUE(pki.has_value());
         // One second after the epoch, so the certificate counts as long expired on any realistic
         // clock.
         pki->not_after = 1'000;
         ASSERT_TRUE(write_document(scope_, kLanPkiDocumentKey, lan_pki_state_json(*pki)).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    start_lan_listener_thread(state_, LanRouteHooks{});
    // Read straight after the call with no waiting: a round that may not start has to leave the
    // flag down by the time it returns.
    EXPECT_FALSE(runtime_->lan_listener_started.load());
    for (const std::string& line : lan_lines_of(scope_)) EXPECT_EQ(line.find("LAN listener"), std::string::npos) << line;
    seed_lan_till(scope_, ids_, ca_);
  }
  // And with all three it starts.
  start_lan_listener_thread(state_, LanRouteHooks{});
  EXPECT_TRUE(eventually([&] { return port() != 0; }));
}

TEST_F(LanListener, RoutesAnswerFromTheHooksWithTheCallersIdentity) {
  RecordingHooks recorded;
  start_listener(recorded.hooks());
  const auto t2 = client_tls("T2");
  // Returns status and body as a pair, so that one comparison covers both. A failed call yields
  // status 0, which no expectation matches, and the result is never dereferenced.
  auto answer = [&](const std::string& method, const std::string& path, std::optional<Json> body) {
    Result<LanPeerReply> reply = call(method, path, std::move(body), t2);
    EXPECT_TRUE(reply.ok()) << reply.error().message;
    return reply.ok() ? std::make_pair(static_cast<int>(reply->reply_status), reply->reply_body)
                      : std::make_pair(0, Json());
  };
  EXPECT_EQ(answer("GET", "/lan/v1/summary", std::nullopt), std::make_pair(200, Json{{"caller", "T2"}, {"v", 1}}));
  EXPECT_EQ(answer("POST", "/lan/v1/summary", Json::object()).first, 405);
  EXPECT_EQ(answer("GET", "/lan/v1/x", std::nullopt), std::make_pair(404, Json("")));

  const Json identity_error{{"error", "ERR_IDENTITY"}, {"v", 1}};
  // The certificate says T2 while the envelope says T3 or nothing. For consensus messages the
  // sender must equal the certificate's terminal, so an empty one is refused too.
  EXPECT_EQ(answer("POST", "/lan/v1/vote", vote_from("T3")), std::make_pair(403, identity_error));
  EXPECT_EQ(answer("POST", "/lan/v1/vote", vote_from("")), std::make_pair(403, identity_error));
  Json no_term = vote_from("T2");
  no_term.erase("term");
  auto [status, body] = answer("POST", "/lan/v1/vote", no_term);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["v"], 1);
  // Only the start of the message is compared, as the column depends on the length of the
  // serialized body.
  EXPECT_EQ(body["error"].get<std::string>().rfind("ERR_MALFORMED: missing field `term` at line 1 column ", 0), 0u)
      << body.dump();

  // The consensus hook: no node, a bare response, a tagged message.
  EXPECT_EQ(answer("POST", "/lan/v1/vote", vote_from("T2")),
            std::make_pair(503, Json{{"error", "ERR_NOT_READY"}, {"v", 1}}));
  VoteResponse granted;
  granted.envelope = envelope_from("T1");
  granted.granted = true;
  recorded.consensus_reply = granted;
  auto [vote_status, vote_body] = answer("POST", "/lan/v1/vote", vote_from("T2"));
  EXPECT_EQ(vote_status, 200);
  EXPECT_FALSE(vote_body.contains("type")) << vote_body.dump();
  // A VoteResponse is the natural answer to a vote and goes out bare. The AppendRequest returned
  // next is not, so it carries a "type" member by which the caller can tell what it received.
  EXPECT_EQ(vote_body, serialize_vote_response(granted));
  AppendRequest append;
  append.envelope = envelope_from("T1");
  recorded.consensus_reply = append;
  auto [append_status, append_body] = answer("POST", "/lan/v1/vote", vote_from("T2"));
  EXPECT_EQ(append_status, 200);
  EXPECT_TRUE(append_body.contains("type")) << append_body.dump();

  // The letter x is not JSON, so it needs the raw helper. Action routes answer with the bare code,
  // without the parser detail that the vote route adds.
  Result<LanPeerReply> not_json = post_raw(endpoint(), t2, "/lan/v1/lease/request", "x");
  ASSERT_TRUE(not_json.ok());
  EXPECT_EQ(not_json->reply_status, 400);
  EXPECT_EQ(not_json->reply_body, (Json{{"error", "ERR_MALFORMED"}, {"v", 1}}));

  // The action name is not simply the last part of the path: lease/request becomes "request", but
  // stock/lease becomes "stock_lease" and reconcile/submit becomes "reconcile".
  const std::vector<std::pair<std::string, std::string>> actions{{"/lan/v1/lease/request", "request"},
                                                                   {"/lan/v1/lease/return", "return"},
                                                                   {"/lan/v1/reconcile/submit", "reconcile"},
                                                                   {"/lan/v1/stock/decrement", "stock_decrement"},
                                                                   {"/lan/v1/stock/lease", "stock_lease"}};
  for (const auto& [path, action] : actions) {
    SCOPED_TRACE(path);
    EXPECT_EQ(answer("POST", path, Json{{"from", "T3"}}), std::make_pair(403, identity_error));
    // Actions are more lenient than consensus messages: an empty sender, a number, or a body that
    // is not even an object reaches the hook unchanged. A sender naming another terminal, like T3
    // above, is refused.
    for (const Json& body : {Json{{"from", "T2"}}, Json{{"from", ""}}, Json{{"from", 7}}, Json::array({1})}) {
      EXPECT_EQ(answer("POST", path, body), std::make_pair(201, Json{{"action", action}, {"body", body}}));
    }
  }
}

TEST_F(LanListener, ConsensusAndActionsFromTheTillsOwnCertificateAreRefusedBeforeAnyHook) {
  RecordingHooks recorded;
  VoteResponse granted;
  granted.envelope = envelope_from("T1");
  granted.granted = true;
  // Without this a hook that was reached would lead to 503; with it the answer would be 200, so a
  // 403 can come only from the check in front.
  recorded.consensus_reply = granted;  // what a hook that was reached would answer
  start_listener(recorded.hooks());
  const auto itself = client_tls("T1");
  const std::pair<int, Json> refused{403, Json{{"error", "ERR_IDENTITY"}, {"v", 1}}};
  auto answer = [&](const std::string& method, const std::string& path, std::optional<Json> body) {
    Result<LanPeerReply> reply = call(method, path, std::move(body), itself);
    EXPECT_TRUE(reply.ok()) << reply.error().message;
    return reply.ok() ? std::make_pair(static_cast<int>(reply->reply_status), reply->reply_body)
                      : std::make_pair(0, Json());
  };
  AppendRequest append;
  append.envelope = envelope_from("T1");
  // Envelope and certificate agree on T1 here, so the sender comparison would pass. The refusal
  // rests on the certificate being the listener's own.
  EXPECT_EQ(answer("POST", "/lan/v1/vote", vote_from("T1")), refused);
  EXPECT_EQ(answer("POST", "/lan/v1/append", serialize_append_request(append)), refused);
  EXPECT_EQ(answer("POST", "/lan/v1/vote", Json::object()), refused) << "refused before the body is read";
  for (const char* path : {"/lan/v1/lease/request", "/lan/v1/lease/return", "/lan/v1/reconcile/submit",
                           "/lan/v1/stock/decrement", "/lan/v1/stock/lease"}) {
    EXPECT_EQ(answer("POST", path, Json{{"from", "T1"}}), refused) << path;
  }
  EXPECT_EQ(recorded.action_calls.load(), 0);
  // The summary names this till to whoever asks; only the acts are refused.
  EXPECT_EQ(answer("GET", "/lan/v1/summary", std::nullopt), std::make_pair(200, Json{{"caller", "T1"}, {"v", 1}}));
  // The same messages from T2 reach the hooks.
  EXPECT_EQ(call("POST", "/lan/v1/vote", vote_from("T2"))->reply_status, 200);
}

TEST_F(LanListener, ABodyOverTheLimitIs413AndTheHookIsNotCalled) {
  RecordingHooks recorded;
  start_listener(recorded.hooks());
  // One octet more than 2 MiB (2 x 1'048'576 = 2'097'152), all blanks. The 413 rather than a
  // complaint about malformed JSON shows that size is judged before content.
  Result<LanPeerReply> reply = post_raw(endpoint(), client_tls(), "/lan/v1/lease/request", std::string(2'097'153, ' '));
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->reply_status, 413);
  EXPECT_EQ(recorded.action_calls.load(), 0);
}

TEST_F(LanListener, TheStreamNeedsAnUpgradeAndEndsWhenTheWatcherCloses) {
  start_listener();
  // An ordinary GET without the upgrade headers must get a client error, and the exact code is
  // left open.
  Result<LanPeerReply> plain = call("GET", "/lan/v1/stream");
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_GE(plain->reply_status, 400);
  EXPECT_LT(plain->reply_status, 500);

  auto tls = client_tls();
  asio::io_context io;
  // Three layers: TCP, TLS over it and the WebSocket on top. They are brought up in that order,
  // each handshake running over the layer below.
  beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> socket(io, tls->context);
  beast::get_lowest_layer(socket).connect(endpoint());
  socket.next_layer().handshake(asio::ssl::stream_base::client);
  beast::websocket::response_type upgrade;
  socket.handshake(upgrade, "pos-lan", "/lan/v1/stream");
  EXPECT_EQ(upgrade.result_int(), 101u);
  // The stream answers the watcher's close and ends.
  boost::system::error_code ec;
  // close sends a close frame and then waits for the other side's, so finishing without an error
  // proves that the listener answered it.
  socket.close(beast::websocket::close_code::normal, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(LanListener, HostileRequestsGetOnly4xxOr503InValidJson) {
  start_listener();
  const auto t2 = client_tls();
  const std::vector<std::string> paths{"/lan/v1/summary",         "/lan/v1/vote",           "/lan/v1/append",
                                       "/lan/v1/lease/request",   "/lan/v1/lease/return",   "/lan/v1/reconcile/submit",
                                       "/lan/v1/stock/decrement", "/lan/v1/stock/lease",    "/lan/v1/stream"};
  // A fixed seed makes the 300 requests the same on every run, so a failure can be repeated.
  std::mt19937 random(122);
  const std::string valid_vote = vote_from("T2").dump();
  auto hostile_body = [&](int kind) -> std::string {
    switch (kind) {
      // The remainder is at most one less than the size, so this is always a proper prefix,
      // possibly empty, and never the whole valid vote.
      case 0: return valid_vote.substr(0, random() % valid_vote.size());
      // Ten thousand nested arrays make valid JSON whose depth could exhaust the stack of a parser
      // that recurses without a limit.
      case 1: return std::string(10'000, '[') + std::string(10'000, ']');
      // 1e400 is beyond the range of a double, so the number is well written but cannot be held.
      case 2: return R"({"v":1,"term":1e400,"rosterEpoch":1,"from":"T2","lastLogSeq":0,"lastLogTerm":0})";
      case 3: return std::string("\xFF\xFE{\"from\":\"\xFF\xFE\"}");
      case 4: return R"({"v":1,"v":1,"term":1,"rosterEpoch":1,"from":"T2","lastLogSeq":0,"lastLogTerm":0})";
      case 5: return R"({"v":"1","term":[],"rosterEpoch":{},"from":2,"lastLogSeq":null,"lastLogTerm":true})";
      // Taken for kind 6, the last value of random() % 7: up to 63 octets of arbitrary values,
      // which may include zeros and invalid UTF-8.
      default: {
        std::string noise(random() % 64, ' ');
        for (char& c : noise) c = static_cast<char>(random() % 256);
        return noise;
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    const std::string& path = paths[random() % paths.size()];
    const std::string body = hostile_body(static_cast<int>(random() % 7));
    Result<LanPeerReply> reply = post_raw(endpoint(), t2, path, body);
    ASSERT_TRUE(reply.ok()) << path << ": " << reply.error().message;
    const int status = reply->reply_status;
    // 503 is allowed because no consensus node runs in this test, so a body that happens to be
    // readable can still get that far.
    EXPECT_TRUE((status >= 400 && status < 500) || status == 503) << path << " " << status;
    const std::string text = reply->reply_body.dump();
    EXPECT_EQ(lossy_utf8(text), text);
  }
  // After all 300 requests a normal one has to succeed, so none of them may have stopped the
  // listener or used up its sessions.
  Result<LanPeerReply> still = call("GET", "/lan/v1/summary", std::nullopt, t2);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still->reply_status, 200);
}

TEST_F(LanListener, ARenewedCertificateIsTakenUpWhileListening) {
  start_listener();
  // Opens a new connection each time, since a certificate is presented during the handshake and an
  // existing connection would keep showing the old one.
  auto served_certificate = [&] {
    asio::io_context io;
    auto tls = client_tls();
    asio::ssl::stream<tcp::socket> stream(io, tls->context);
    stream.next_layer().connect(endpoint());
    stream.handshake(asio::ssl::stream_base::client);
    // The certificate is borrowed from the connection and must not be freed. The DER buffer is
    // different: i2d_X509 allocates it because der starts as null, so it is released once copied.
    X509* presented = SSL_get0_peer_certificate(stream.native_handle());
    unsigned char* der = nullptr;
    const int length = i2d_X509(presented, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
  };
  EXPECT_EQ(served_certificate(), t1_.certificate);
  // Seeding again issues and stores a new certificate for the same till. The listener is not told
  // and has to find it by itself.
  const LanTerminalCredentials renewed = seed_lan_till(scope_, ids_, ca_);
  ASSERT_NE(renewed.certificate, t1_.certificate);
  // The check runs on an accepted connection at most once a second.
  EXPECT_TRUE(eventually([&] { return served_certificate() == renewed.certificate; }));

  // A stored identity that does not build leaves the previous one serving.
  std::optional<LanPkiState> pki = load_lan_pki_state(scope_);
  ASSERT_TRUE(pki.has_value());
  // Pairs the first certificate's key with the renewed certificate, so the stored state is
  // readable but cannot form a TLS identity.
  pki->private_key_pkcs8 = pki_base64_encode(t1_.private_key_pkcs8);  // not the certificate's key
  ASSERT_TRUE(write_document(scope_, kLanPkiDocumentKey, lan_pki_state_json(*pki)).ok());
  // Connections keep coming, so the check runs again.
  EXPECT_TRUE(eventually([&] {
    (void)served_certificate();
    for (const std::string& line : lan_lines_of(scope_)) {
      if (line.rfind("LAN listener kept its previous certificate: LAN server certificate/key rejected: ", 0) == 0) return true;
    }
    return false;
  }));
  EXPECT_EQ(served_certificate(), renewed.certificate);
}

TEST_F(LanListener, AcceptErrorsPauseTheListenerAndOnlyAFatalOneEndsIt) {
  // The queue and its mutex are held by shared pointers that the setup's lambda copies, because
  // the listener's thread takes faults from them while the test adds more.
  auto faults = std::make_shared<std::deque<boost::system::error_code>>();
  auto faults_mutex = std::make_shared<std::mutex>();
  // Shortages of descriptors, buffers or memory, an aborted connection and an interrupted call:
  // conditions that can pass, so the listener has to go on accepting after each.
  for (int errno_value : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, EINTR}) {
    faults->push_back(boost::system::error_code(errno_value, boost::system::system_category()));
  }
  LanListenerSetup setup;
  // Hands out one fault per call, in order. A default error_code means no fault, so once the queue
  // is empty accepting goes on normally.
  setup.accept_fault = [faults, faults_mutex] {
    std::lock_guard lock(*faults_mutex);
    if (faults->empty()) return boost::system::error_code();
    auto next = faults->front();
    faults->pop_front();
    return next;
  };
  start_listener({}, setup);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(*faults_mutex);
    return faults->empty();
  }));
  Result<LanPeerReply> after = call("GET", "/lan/v1/summary");
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_EQ(after->reply_status, 200);
  EXPECT_TRUE(lan_line_appears(scope_, "LAN listener accept failed: "));

  {
    std::lock_guard lock(*faults_mutex);
    // EBADF says that the listening socket itself is unusable, so trying again cannot help and the
    // listener has to end.
    faults->push_back(boost::system::error_code(EBADF, boost::system::system_category()));
  }
  // The fault is taken at the next accept: a connection wakes the loop.
  (void)call("GET", "/lan/v1/summary");
  ASSERT_TRUE(eventually([&] { return !runtime_->lan_listener_started.load(); }));
  EXPECT_EQ(port(), 0);
  // With the queue empty the same setup starts cleanly, which shows that the fatal end released
  // the flag and the port for a later round.
  start_listener({}, setup);
  Result<LanPeerReply> again = call("GET", "/lan/v1/summary");
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->reply_status, 200);
}

TEST_F(LanListener, IdleAndHostileConnectionsAreBounded) {
  // Long enough that, on a loaded machine, the fifth arrives and the fourth completes its
  // handshake while the first four are still held; short enough to wait out.
  const std::chrono::milliseconds deadline(2000);
  runtime_->limits.server.header_timeout = deadline;
  runtime_->limits.server.body_timeout = deadline;
  runtime_->limits.server.idle_timeout = deadline;
  runtime_->limits.handshake_timeout = deadline;
  // Four sessions are exactly the three silent sockets plus the quiet one below, so the next
  // connection is one too many.
  runtime_->limits.server.max_sessions = 4;
  start_listener();
  asio::io_context io;
  // Three that never start TLS and one that completes it and never asks anything.
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<tcp::socket>(io));
    silent.back()->connect(endpoint());
  }
  // This connection gets past the handshake and then sends no request, so what ends it is the wait
  // for a request and not the handshake deadline.
  auto tls = client_tls();
  asio::ssl::stream<tcp::socket> quiet(io, tls->context);
  quiet.next_layer().connect(endpoint());
  quiet.handshake(asio::ssl::stream_base::client);

  // A fifth meanwhile is closed at once.
  Result<LanPeerReply> fifth = call("GET", "/lan/v1/summary", std::nullopt, tls);
  // With every slot taken the call must fail outright, with no HTTP status to read.
  EXPECT_FALSE(fifth.ok());

  // Each silent one is dropped at its deadline.
  std::array<char, 16> scratch{};
  for (auto& socket : silent) {
    boost::system::error_code ec;
    // Blocks until the listener closes the connection. The client sent nothing, so no data is due
    // and the read has to end with an error.
    socket->read_some(asio::buffer(scratch), ec);
    EXPECT_TRUE(ec) << "a silent connection stayed open";
  }
  boost::system::error_code quiet_end;
  quiet.read_some(asio::buffer(scratch), quiet_end);
  EXPECT_TRUE(quiet_end);

  // A call that now succeeds proves that the dropped connections gave their slots back.
  Result<LanPeerReply> t2 = call("GET", "/lan/v1/summary", std::nullopt, tls);
  ASSERT_TRUE(t2.ok()) << t2.error().message;
  EXPECT_EQ(t2->reply_status, 200);
}

}  // namespace
}  // namespace pos::testing_support
