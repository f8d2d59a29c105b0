/*
 * Starts real TLS listeners on loopback, has T1 probe them, and reads the outcome back from T1's
 * peer registry. A case gives a peer its terminal id, issuing CA and summary, hands its endpoint
 * to probe_peers under the name T2, and checks the record left behind. The blocking fetch is
 * tested apart, since it returns its outcome in a Result. The last tests drive the background
 * launch, where the wall clock, the lan.enabled setting and the stored listener port decide
 * whether a cycle starts. Summary hooks that hold their answer have to be released before the
 * listeners stop, which TearDown sees to.
 */
#include "core/lan/transport/peer_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/api_runtime/tenant_settings.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/lan/pki/lan_pki_fixture.h"
#include "tests/lan/transport/lan_transport_fixture.h"

namespace pos::testing_support {
namespace {

// Base instant for the tests that set the wall clock; directory times, the discovery start and the
// launch times are offsets from it.
constexpr int64_t kT = kJan2026Ms;

// Another till of the branch: its own store, identity and LAN runtime, its listener on loopback.
struct PeerTill {
  std::filesystem::path scope;
  ApiState state;
  // The same object as state.lan, so the port that the listener stores is visible to endpoint().
  std::shared_ptr<LanRuntime> runtime;
  // Reads the port at the moment of the call, so the result is of use only once the listener has
  // bound; start_peer waits for that before it returns the till.
  tcp::endpoint endpoint() const {
    return tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"),
                         static_cast<uint16_t>(runtime->lan_listener_port.load()));
  }
};

// T1 probes; the roster holds T1, T2 and T3.
class LanPeerProbe : public LanTransportTest {
 protected:
  // gtest constructs the fixture before it calls SetUp, so the roster is in place by then.
  // start_peer copies ids_, so the peers are seeded with the same three names.
  LanPeerProbe() { ids_.roster = {"T1", "T2", "T3"}; }

  // The order matters: a listener may still have a hook blocked on released_, so the hooks are let
  // go first, then the peers' listeners are stopped, and the base fixture goes last.
  void TearDown() override {
    release_held_summaries();
    for (const auto& peer : peers_) stop_lan_listener(*peer->runtime);
    LanTransportTest::TearDown();
  }

  // A store of tenant t1 with the LAN switched on and nothing else.
  std::filesystem::path bare_store(const std::string& name) {
    const std::filesystem::path scope = env_.scope_dir("retail", name);
    make_schema_store(scope);
    EXPECT_TRUE(execute_sql(scope,
                            "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
                            "VALUES ('t1', 'T', 'retail', 0, 0)",
                            {})
                    .ok());
    EXPECT_TRUE(write_document(scope, "onboarding", Json{{"state", "LocalDraft"}, {"tenantId", "t1"}}).ok());
    return scope;
  }

  // Writes to T1's own store unless another scope is given. The ASSERT ends only this helper, so a
  // failed write marks the test as failed but does not stop the caller.
  void set_lan_enabled(const std::string& value, std::optional<std::filesystem::path> scope = std::nullopt) {
    ApiState state;
    state.data_dir = scope.value_or(scope_);
    Status written = upsert_tenant_setting(state, "lan.enabled", value, 0, "owner");
    ASSERT_TRUE(written.ok()) << written.error().message;
  }

  // A till `terminal_id` whose summary is `summary`, issued by `ca` (this branch's CA unless given).
  const PeerTill& start_peer(const std::string& terminal_id, std::function<Json()> summary,
                             const test::LanTestCa* ca = nullptr) {
    auto peer = std::make_unique<PeerTill>();
    // Numbered by the peers started so far (peer-0, peer-1 and so on), so that several peers with
    // the same terminal id still get separate stores.
    peer->scope = bare_store("peer-" + std::to_string(peers_.size()));
    LanTillIds ids = ids_;
    ids.terminal_id = terminal_id;
    // A foreign CA here gives the peer a certificate that T1's own branch CA did not issue, while
    // its ids stay those of the branch.
    seed_lan_till(peer->scope, ids, ca != nullptr ? *ca : ca_);
    peer->runtime = std::make_shared<LanRuntime>();
    peer->runtime->listen_address = "127.0.0.1";
    peer->runtime->first_port = free_loopback_port_run();
    peer->state.data_dir = peer->scope;
    peer->state.lan = peer->runtime;
    LanListenerSetup setup;
    setup.hooks.summary_hook = [summary = std::move(summary)](const ApiState&, const PeerIdentity&) { return summary(); };
    setup.hooks = complete_lan_route_hooks(std::move(setup.hooks));
    // The path is copied into the closure because the listener may call it after the local `peer`
    // has been moved away below.
    setup.credentials = [scope = peer->scope] { return load_lan_server_credentials(scope); };
    start_lan_listener_thread(peer->state, std::move(setup));
    const LanRuntime& runtime = *peer->runtime;
    // This check is not fatal: when the wait runs out, the till is still returned, with port 0 in
    // its endpoint.
    EXPECT_TRUE(eventually([&runtime] { return runtime.lan_listener_port.load() != 0; })) << "the peer never bound";
    // The vector holds pointers, so the reference returned below stays valid when later peers make
    // it grow.
    peers_.push_back(std::move(peer));
    return *peers_.back();
  }

  // T1's own client configuration, as the executable builds it.
  PeerProbeSetup setup(std::chrono::milliseconds limit = kPeerSummaryLimit) const {
    PeerProbeSetup made;
    // The credentials are read when the closure is called, not when the setup is built.
    made.client_tls = [scope = scope_] { return load_lan_client_tls(scope); };
    made.limit = limit;
    return made;
  }

  // An unknown terminal gives a default record rather than a failure, so a check that a field is
  // absent means something only if the terminal was recorded before.
  PeerRecord record_of(const std::string& terminal_id) const {
    for (const PeerRecord& record : list_known_peers(runtime_->peers)) {
      if (record.terminal_id == terminal_id) return record;
    }
    return {};
  }

  // A summary hook that answers only once the test ends.
  std::function<Json()> held_summary(std::atomic<int>& calls) {
    // The call is counted before the wait, so a test that sees the count reach 1 knows a request
    // is inside the hook. After the wait `calls` is not touched again, so a hook released in
    // TearDown no longer uses the test's local counter.
    return [&calls, released = released_] {
      ++calls;
      released.wait();
      return Json{{"from", "T2"}};
    };
  }

  void release_held_summaries() {
    // A promise throws when it is set twice, and a test may release the hooks before TearDown
    // does; the exchange lets only the first call through.
    if (!released_once_.exchange(true)) release_hooks_.set_value();
  }

  std::vector<std::unique_ptr<PeerTill>> peers_;
  std::atomic<bool> released_once_{false};
  std::promise<void> release_hooks_;
  // Initialised from release_hooks_, so it must stay declared after it. Being shared, it can be
  // copied into several hooks that all wait for the one release.
  std::shared_future<void> released_ = release_hooks_.get_future().share();
};

TEST_F(LanPeerProbe, RecordsEachPeersAnswerOrFailure) {
  test::LanTestCa other_tenant("Other CA");
  auto answer_t2 = [] { return Json{{"from", "T2"}, {"term", 3}}; };
  struct Case {
    const char* name;
    // A function rather than an endpoint, so that a peer starts only when the loop reaches its
    // case.
    std::function<tcp::endpoint()> peer;
    std::function<void(const PeerRecord&, const tcp::endpoint&)> check;
    std::chrono::milliseconds limit = kPeerSummaryLimit;
  };
  // The expected text is built from the address because the port is known only once the peer runs.
  // With `prefix` just the beginning is compared, for the connect and handshake messages whose
  // ending varies.
  auto failed_with = [](std::function<std::string(const tcp::endpoint&)> expected, bool prefix = false) {
    return [expected = std::move(expected), prefix](const PeerRecord& record, const tcp::endpoint& address) {
      EXPECT_FALSE(record.reachable);
      EXPECT_FALSE(record.cert_verified);
      EXPECT_FALSE(record.probe_rtt_ms.has_value());
      ASSERT_TRUE(record.last_error.has_value());
      const std::string wanted = expected(address);
      if (prefix) {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // "begins with".
        EXPECT_EQ(record.last_error->rfind(wanted, 0), 0u) << *record.last_error;
      } else {
        EXPECT_EQ(*record.last_error, wanted);
      }
    };
  };
  auto fixed = [](std::string text) { return [text](const tcp::endpoint&) { return text; }; };
  std::atomic<int> held_calls{0};
  // The cases share one registry and the success comes first, so the second case also shows that a
  // failure clears the reachable flag, the verified flag and the round trip left by a success.
  const std::vector<Case> cases{
      {"T2 answering as itself", [&] { return start_peer("T2", answer_t2).endpoint(); },
       [](const PeerRecord& record, const tcp::endpoint&) {
         EXPECT_TRUE(record.reachable);
         EXPECT_TRUE(record.cert_verified);
         EXPECT_TRUE(record.probe_rtt_ms.has_value());
         EXPECT_FALSE(record.last_error.has_value());
       }},
      {"T2's address answering as T3", [&] { return start_peer("T2", [] { return Json{{"from", "T3"}}; }).endpoint(); },
       failed_with(fixed("address answered as 'T3'"))},
      {"a summary without from", [&] { return start_peer("T2", [] { return Json{{"term", 1}}; }).endpoint(); },
       failed_with(fixed("address answered as ''"))},
      {"T3's certificate claiming to be T2", [&] { return start_peer("T3", answer_t2).endpoint(); },
       failed_with([](const tcp::endpoint& address) { return other_terminal_text(lan_address_text(address), "T3", "T2"); })},
      {"this till's own listener at T2's address",
       [&] {
         // T1 reaches itself here, and the expected text names T1 as the terminal met and T2 as
         // the one sought.
         start_listener();
         return endpoint();
       },
       failed_with([](const tcp::endpoint& address) { return other_terminal_text(lan_address_text(address), "T1", "T2"); })},
      {"a closed port",
       [] { return tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), free_loopback_port_run()); },
       failed_with([](const tcp::endpoint& address) { return "connect " + lan_address_text(address) + ": "; }, true)},
      {"a certificate of another tenant", [&] { return start_peer("T2", answer_t2, &other_tenant).endpoint(); },
       failed_with([](const tcp::endpoint& address) { return "TLS handshake with " + lan_address_text(address) + ": "; },
                   true)},
      {"an answer that never comes", [&] { return start_peer("T2", held_summary(held_calls)).endpoint(); },
       failed_with(fixed("no answer within 200 ms")), std::chrono::milliseconds(200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tcp::endpoint address = c.peer();
    // The call succeeds even when the peer fails; the peer's failure is found only in its record.
    ASSERT_TRUE(probe_peers(state_, setup(c.limit), {{"T2", address}}).ok());
    const PeerRecord record = record_of("T2");
    EXPECT_TRUE(record.last_probe_ms.has_value());
    c.check(record, address);
  }
}

// The stub completes the handshake as T2 and then sends a fixed answer, so the HTTP status is the
// one thing that differs from a good peer.
TEST_F(LanPeerProbe, AnotherStatusIsThePeersRefusalWithItsBody) {
  // The stub presents T2's certificate and key.
  LanTerminalCredentials t2 = issue_lan_terminal(ca_, [] {
    test::TerminalCertRequest request;
    request.terminal_id = "T2";
    return request;
  }());
  // T1 must be among the accepted terminals, or its probe would end in the handshake and never see
  // the 503.
  auto tls = build_lan_server_tls(t2.certificate, t2.private_key_pkcs8, fixed_acceptance(ca_.public_key(), {"T1", "T2"}));
  ASSERT_TRUE(tls.ok()) << tls.error().message;
  RawTlsStub stub(*tls, "HTTP/1.0 503 Service Unavailable\r\n\r\n{\"error\":\"x\"}");
  ASSERT_TRUE(probe_peers(state_, setup(), {{"T2", stub.endpoint()}}).ok());
  EXPECT_EQ(record_of("T2").last_error, "peer " + stub.address_text() + " answered 503: {\"error\":\"x\"}");

  // The blocking form says the same, and a peer that keeps silent runs out of time.
  RawTlsStub again(*tls, "HTTP/1.0 503 Service Unavailable\r\n\r\n{\"error\":\"x\"}");
  Result<std::shared_ptr<const LanTlsConfig>> client = load_lan_client_tls(scope_);
  ASSERT_TRUE(client.ok());
  Result<PeerSummary> refused = fetch_peer_summary_in_time(again.endpoint(), "T2", *client);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "peer " + again.address_text() + " answered 503: {\"error\":\"x\"}");
  RawTlsStub silent(*tls, "", RawTlsStub::Mode::silent);
  // The stub sends nothing, so only the 100 ms limit ends the wait; the limit appears in the
  // message, and the code tells a timeout from a refusal.
  Result<PeerSummary> late = fetch_peer_summary_in_time(silent.endpoint(), "T2", *client, std::chrono::milliseconds(100));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, "no answer within 100 ms");
  EXPECT_EQ(late.error().code, "peer_timeout");
}

// No registry is passed to this form: the summary and the identity of the peer that answered come
// back in the Result.
TEST_F(LanPeerProbe, TheBlockingFormGivesTheSummaryAndItsRoundTrip) {
  const PeerTill& t2 = start_peer("T2", [] { return Json{{"from", "T2"}}; });
  Result<std::shared_ptr<const LanTlsConfig>> client = load_lan_client_tls(scope_);
  ASSERT_TRUE(client.ok());
  Result<PeerSummary> answer = fetch_peer_summary_in_time(t2.endpoint(), "T2", *client);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->summary, (Json{{"from", "T2"}}));
  ASSERT_TRUE(answer->peer.has_value());
  EXPECT_EQ(answer->peer->terminal_id(), "T2");
}

TEST_F(LanPeerProbe, WithoutACertificateTheCycleIsSkippedAndLogged) {
  ScopedWallClock clock(kT);
  ApiState bare;
  bare.data_dir = bare_store("no-certificate");
  set_lan_enabled("true", bare.data_dir);
  bare.lan = runtime_;
  // With a usable peer, the LAN enabled and a non-zero listener port, every other condition for a
  // launch is met, so only the absent certificate can stop the cycle.
  record_directory_peer(runtime_->peers, "T2", endpoint(), kT, kT);
  runtime_->lan_listener_port.store(7645);
  // The executable's road: the sync engine's LAN services build the client configuration.
  lan_sync_services(LanRouteHooks{})->start_peer_probe_thread(bare);
  EXPECT_TRUE(lan_line_appears(bare.data_dir, "peer probe cycle skipped: LAN certificate is not enrolled yet"));
  // The log line above proves that the cycle ran; waiting for the flag to clear makes sure it is
  // over before the record is read.
  EXPECT_TRUE(eventually([&] { return !runtime_->peer_probe_running.load(); }));
  EXPECT_FALSE(record_of("T2").last_probe_ms.has_value());
}

TEST_F(LanPeerProbe, LaunchesAtMostEveryTenSecondsAndOneAtATime) {
  ScopedWallClock clock(kT);
  std::atomic<int> held_calls{0};
  const PeerTill& t2 = start_peer("T2", held_summary(held_calls));
  record_directory_peer(runtime_->peers, "T2", t2.endpoint(), kT, kT);
  // Returns the time of the last launch that counted, so a refused attempt shows as the earlier
  // value, or as 0 when there was none.
  const auto launch_at = [&](int64_t now) {
    clock.set(now);
    start_peer_probe_thread(state_, setup());
    return runtime_->last_probe_launch_ms.load();
  };

  // Nothing with the LAN off or no listener bound.
  set_lan_enabled("false");
  runtime_->lan_listener_port.store(7645);
  EXPECT_EQ(launch_at(kT), 0);
  set_lan_enabled("true");
  runtime_->lan_listener_port.store(0);
  EXPECT_EQ(launch_at(kT), 0);
  runtime_->lan_listener_port.store(7645);
  // Nor while the browse settles, when a peer known from the directory alone is not usable yet.
  runtime_->peers.discovery_started_ms.store(kT - 2'999);
  EXPECT_EQ(launch_at(kT), 0);
  runtime_->peers.discovery_started_ms.store(kT - 3'000);

  EXPECT_EQ(launch_at(kT), kT);
  // Waits until the request is inside the held hook, so that the launches below meet a probe still
  // running.
  ASSERT_TRUE(eventually([&] { return held_calls.load() == 1; }));
  EXPECT_TRUE(runtime_->peer_probe_running.load());
  EXPECT_EQ(launch_at(kT + 9'999), kT) << "within ten seconds of the last launch";
  EXPECT_EQ(launch_at(kT + 10'000), kT + 10'000) << "the attempt counts, though a probe still runs";
  release_held_summaries();
  ASSERT_TRUE(eventually([&] { return !runtime_->peer_probe_running.load(); }));
  // The attempt at kT + 10'000 moved the launch time but sent no second request, so the count is
  // still 1.
  EXPECT_EQ(held_calls.load(), 1);
}

}  // namespace
}  // namespace pos::testing_support
