// The listener as the till runs it: started by the background worker of the executable, and the
// same start-up wiring in-process.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "core/local_db/store_scope.h"
#include "core/sync/sync_runtime.h"
#include "desktop/till_routes.h"
#include "tests/lan/transport/lan_transport_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {
namespace {

namespace asio = boost::asio;

// Every log file under <dir>/logs, for a failure's message.
std::string all_log_text(const std::filesystem::path& dir) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs", ec)) {
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

TEST(LanListenerProcess, HelpNamesTheListenSetting) {
  TempStoreEnv env;
  TillProcess till({"--help"}, env);
  ASSERT_TRUE(till.started());
  std::string text;
  // Blank lines read as empty too; the text ends when the till has exited.
  for (int i = 0; i < 200 && text.find("POS_LAN_LISTEN") == std::string::npos; ++i) text += till.read_line() + "\n";
  EXPECT_NE(text.find("POS_LAN_LISTEN"), std::string::npos) << text;
}

TEST(LanListenerProcess, TheBackgroundWorkerStartsTheListenerOfASeededTill) {
  TempStoreEnv env;
  const uint16_t lan_port = free_port_run(6);
  ASSERT_NE(lan_port, 0);
  const EnvList lan_env{{"POS_LAN_LISTEN", "127.0.0.1:" + std::to_string(lan_port)}};
  // Publish once through the till's own route, then seed the LAN while it is stopped.
  std::string tenant_id;
  {
    TillProcess first(env, lan_env);
    ASSERT_TRUE(first.ready());
    tenant_id = publish_tenant(first, 1);
    ASSERT_FALSE(tenant_id.empty());
    first.stop(SIGTERM);
  }
  const std::filesystem::path scope = env.app_data_dir() / industry_folder_name(1) / tenant_id;
  LanTillIds ids;
  ids.tenant_id = tenant_id;
  test::LanTestCa ca;
  seed_lan_till(scope, ids, ca);

  TillProcess till(env, lan_env);
  ASSERT_TRUE(till.ready());
  const std::string token = sign_in(till, kTestOwnerEmail, kTestOwnerPassword);
  ASSERT_FALSE(token.empty());
  TestResponse status = till.send("GET", "/api/sync/status", "", token);
  if (status.status == 501 && status.body.find("native_api_endpoint_not_ported") != std::string::npos) {
    GTEST_SKIP() << "GET /api/sync/status still answers 501 native_api_endpoint_not_ported: the sync status "
                    "route that starts the background worker has not landed";
  }
  // The till's own API may have taken the first port of the run meanwhile; the listener then
  // binds one of the next five.
  const std::string up = "LAN mTLS listener up on 127.0.0.1:";
  ASSERT_TRUE(lan_line_appears(scope, up)) << "the till's logs:\n" << all_log_text(scope) << all_log_text(env.app_data_dir());
  uint16_t listening = 0;
  for (const std::string& line : lan_lines_of(scope)) {
    const size_t at = line.find(up);
    if (at != std::string::npos) listening = static_cast<uint16_t>(std::stoi(line.substr(at + up.size())));
  }
  ASSERT_GE(listening, lan_port);
  ASSERT_LE(listening, lan_port + 5);
  EXPECT_TRUE(lan_line_appears(scope, up + std::to_string(listening) + " (/lan/v1)"));

  test::TerminalCertRequest request;
  request.tenant_id = tenant_id;
  request.terminal_id = "T2";
  LanTerminalCredentials t2 = issue_lan_terminal(ca, request);
  auto acceptance = std::make_shared<PeerAcceptance>(*fixed_acceptance(ca.public_key(), {"T1", "T2"}));
  acceptance->tenant_id = tenant_id;
  auto tls = build_lan_client_tls(t2.certificate, t2.private_key_pkcs8, acceptance);
  ASSERT_TRUE(tls.ok());
  Result<LanPeerReply> reply = call_lan_peer(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), listening), "T1", *tls,
                                             "GET", "/lan/v1/summary", std::nullopt, kCallLimit);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->reply_status, 200);
  EXPECT_EQ(reply->reply_body["from"], "T1");
}

// The path the executable takes, in-process: the start-up's sync runtime and route hooks.
class LanListenerStartUp : public LanTransportTest {};

TEST_F(LanListenerStartUp, TheTillsSyncRuntimeStartsTheListenerWithItsHooks) {
  state_.sync = till_sync_runtime();
  lan_services(state_).start_lan_listener_thread(state_);
  ASSERT_TRUE(eventually([this] { return port() != 0; }));
  EXPECT_TRUE(lan_line_appears(scope_, "LAN mTLS listener up on 127.0.0.1:" + std::to_string(port()) + " (/lan/v1)"));

  Result<LanPeerReply> summary = call("GET", "/lan/v1/summary");
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_EQ(summary->reply_status, 200);
  EXPECT_EQ(summary->reply_body["from"], "T1");
  EXPECT_EQ(summary->reply_body["peer"], (Json{{"terminalId", "T2"}}));
  EXPECT_EQ(summary->reply_body["role"], "discovering");
  EXPECT_EQ(summary->reply_body["term"], 0);
  EXPECT_TRUE(summary->reply_body["leaderId"].is_null());
  EXPECT_TRUE(summary->reply_body["quorum"].is_null());
  EXPECT_EQ(summary->reply_body["rosterEpoch"], 1);
  EXPECT_EQ(summary->reply_body["v"], 1);

  Result<LanPeerReply> action = call("POST", "/lan/v1/lease/request", Json{{"from", "T2"}});
  ASSERT_TRUE(action.ok());
  EXPECT_EQ(action->reply_status, 503);
  EXPECT_EQ(action->reply_body, (Json{{"error", "ERR_NOT_READY"}})) << "no node yet to lead";

  // A second round finds it started.
  lan_services(state_).start_lan_listener_thread(state_);
  EXPECT_TRUE(runtime_->lan_listener_started.load());
}

}  // namespace
}  // namespace pos::testing_support
