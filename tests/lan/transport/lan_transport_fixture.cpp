#include "tests/lan/transport/lan_transport_fixture.h"

#include <boost/asio/ip/tcp.hpp>

#include "core/base/time_ids.h"
#include "tests/lan/pki/lan_pki_fixture.h"
#include "tests/support/http_client.h"

namespace pos::testing_support {

namespace asio = boost::asio;

uint16_t free_loopback_port_run() { return free_port_run(6); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The steady clock keeps the limit independent of changes to the wall clock. One last look after
  // the deadline catches a condition that came true during the final sleep, and makes a limit of
  // zero still check once.
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::vector<std::string> lan_lines_of(const std::filesystem::path& scope) { return lan_log_messages(scope); }

bool lan_line_appears(const std::filesystem::path& scope, const std::string& part) {
  return eventually([&] {
    for (const std::string& line : lan_log_messages(scope)) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

std::shared_ptr<const PeerAcceptance> fixed_acceptance(const Bytes& ca_public_key, std::vector<std::string> roster,
                                                       std::string branch_id) {
  auto acceptance = std::make_shared<PeerAcceptance>();
  acceptance->ca_public_key = ca_public_key;
  acceptance->tenant_id = "t1";
  acceptance->branch_id = std::move(branch_id);
  // The roster is captured by value, so the acceptance can outlive the caller's vector.
  acceptance->roster_source = [roster = std::move(roster)] { return roster; };
  acceptance->verify = &verify_peer_certificate;
  return acceptance;
}

void LanTransportTest::SetUp() {
  TenantStoreTest::SetUp();
  t1_ = seed_lan_till(scope_, ids_, ca_);
  runtime_ = std::make_shared<LanRuntime>();
  runtime_->listen_address = "127.0.0.1";
  // Picked afresh for each test.
  runtime_->first_port = free_loopback_port_run();
  state_.data_dir = scope_;
  state_.lan = runtime_;
}

void LanTransportTest::TearDown() {
  // The listener stops before the base teardown, because its default credentials are loaded from
  // the store under scope_.
  stop_lan_listener(*runtime_);
  TenantStoreTest::TearDown();
}

void LanTransportTest::start_listener(LanRouteHooks hooks, LanListenerSetup setup) {
  setup.hooks = std::move(hooks);
  // Credentials set by the test win. The default captures a copy of the path, not the fixture.
  if (!setup.credentials) setup.credentials = [scope = scope_] { return load_lan_server_credentials(scope); };
  start_lan_listener_thread(state_, std::move(setup));
  // The port stays 0 until the listener has bound, so a non-zero value is the sign that clients
  // may connect.
  ASSERT_TRUE(eventually([this] { return runtime_->lan_listener_port.load() != 0; })) << "the listener never bound";
}

std::shared_ptr<const LanTlsConfig> LanTransportTest::client_tls(const std::string& terminal_id, std::string branch_id) {
  test::TerminalCertRequest request;
  request.terminal_id = terminal_id;
  request.branch_id = branch_id;
  LanTerminalCredentials credentials = issue_lan_terminal(ca_, request);
  auto built = build_lan_client_tls(credentials.certificate, credentials.private_key_pkcs8,
                                    fixed_acceptance(ca_.public_key(), {"T1", "T2"}));
  // A function that returns a value cannot use ASSERT, so a failure is recorded here and null
  // returned. Passing that null to call() would make it build the default T2 client.
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
  return built.ok() ? *built : nullptr;
}

Result<LanPeerReply> LanTransportTest::call(const std::string& method, const std::string& path, std::optional<Json> body,
                                            std::shared_ptr<const LanTlsConfig> tls) {
  if (tls == nullptr) tls = client_tls();
  return call_lan_peer(endpoint(), "T1", tls, method, path, std::move(body), kCallLimit);
}

}  // namespace pos::testing_support
