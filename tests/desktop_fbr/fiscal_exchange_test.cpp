// The HTTP exchange with a revenue authority's endpoint where the till is not needed: where the
// token may travel, the health probe against a fake authority on loopback, and the scoped thread.
#include "core/desktop_fbr/fiscal_exchange.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <stdexcept>
#include <string>

#include "tests/support/fake_authority.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::FakeAuthority;
using testing_support::StubReply;

TEST(FiscalExchange, TheTokenTravelsOnlyOverHttpsOrToThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://x", true},
      {"https://fiscal.example/api/Live/PostData", true},
      {"http://localhost:8524", true},
      {"http://127.0.0.9", true},
      {"http://[::1]:1", true},
      {"http://192.168.1.5", false},
      {"http://fiscal.example", false},
      {"HTTP://fiscal.example/api", false},
  };
  for (const auto& [url, sent] : cases) EXPECT_EQ(fiscal_url_may_carry_token(url), sent) << url;
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t closed_port() {
  // Binding to port 0 lets the system pick a free port. The number is read while the acceptor
  // still holds it, and the acceptor closes on return, so a later connect finds no listener.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(FiscalExchange, TheProbeCountsSuccessAndBadRequestAsHealthy) {
  testing_support::TempStoreEnv env;
  FakeAuthority authority(env.root() / "authority");
  FiscalSubmissionConfig config;
  config.pos_id = "P-1";
  config.bearer_token = "T-1";
  config.revenue_authority = RevenueAuthority::kpra;
  config.health_url = authority.origin() + "/api/invoice";
  // Each reply is set before its probe, so one fake serves all five statuses. A 400 counts as
  // healthy just as 200 does, while 401, 404 and 500 do not.
  for (auto [status, healthy] : {std::pair{200u, true}, {400u, true}, {401u, false}, {404u, false}, {500u, false}}) {
    authority.answer_gets(StubReply{status, {}, "{}"});
    EXPECT_EQ(probe_fiscal_health(config), healthy) << status;
  }
  auto requests = authority.requests();
  // Stops the test here when nothing was recorded, because back() on an empty list is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  ASSERT_NE(requests.back().header("authorization"), nullptr);  // KPRA's probe carries it
  EXPECT_EQ(*requests.back().header("authorization"), "Bearer T-1");

  // With no listener there is no status to judge, and the probe must answer false rather than
  // throw.
  config.health_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/invoice";
  EXPECT_FALSE(probe_fiscal_health(config));
}

TEST(FiscalExchange, AScopedThreadThatThrowsIsReportedAsPanicked) {
  bool ran = false;
  // `ran` is captured by reference and read straight after the call, so the helper has to finish
  // the thread before it returns.
  EXPECT_TRUE(run_fiscal_scoped_thread([&] { ran = true; }).ok());
  EXPECT_TRUE(ran);
  // An exception that leaves a plain std::thread ends the process. Here it must come back as a
  // failed Status with a fixed message, and "boom" is not part of it.
  Status panicked = run_fiscal_scoped_thread([] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(panicked.ok());
  EXPECT_EQ(panicked.error().message, "FBR runtime thread panicked");
}

TEST(FiscalExchange, AnUnreachableEndpointIsAFailedOutcomeWithoutAStatus) {
  testing_support::TempStoreEnv env;
  FiscalSubmissionConfig config;
  config.pos_id = "P-1";
  config.post_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/invoice";
  // A refused connection still yields a full outcome: no status and no reply, but an error text
  // and the exact request that was tried.
  FiscalSubmissionOutcome outcome = submit_payload_on_thread(env.root(), config, "o-1", Json{{"USIN", "o-1"}});
  EXPECT_FALSE(outcome.success);
  EXPECT_FALSE(outcome.http_status.has_value());
  EXPECT_FALSE(outcome.response_payload.has_value());
  EXPECT_TRUE(outcome.error_message.has_value());
  EXPECT_EQ(outcome.request_payload, R"({"USIN":"o-1"})");
}

}  // namespace
}  // namespace pos
