/*
 * Runs the realtime socket task against a stub cloud on this machine and checks its connection,
 * its frames, its back-off and its exit. A harness replaces the task's sleeper, exit check and
 * sync steps, so waits are recorded as numbers instead of being slept, and pulls and refreshes are
 * counted. A test sets the harness's context, limits and hooks first, then starts the task and
 * watches it from its own thread. The task ends when the stop flag is set, either by the test or
 * by the sleeper at its wait limit. The URL, the notice parsing and the message handler are also
 * tested by direct calls, without a connection.
 */
#include "core/sync/realtime_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/api_runtime/background_threads.h"
#include "core/cloud/cloud_trust.h"
#include "core/sync/sync_runtime.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settable_clock.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing_support::read_log_lines;
using testing_support::ScopedEnv;
using testing_support::StubCloud;
using testing_support::StubCloudOptions;
using testing_support::StubSocketFrame;
using testing_support::TempStoreEnv;

// Forty characters without a dot: long enough to be used as a key, and not shaped like a login
// token.
const std::string kBearer(40, 'k');

// Polls `done` until it holds or ten seconds pass; the events come from other threads.
bool eventually(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

bool logged(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The socket task against a stub cloud, with its steps as doubles, its waits recorded (each whole,
// since a slice is longer than any wait) and its exit asked for by the test.
struct SocketHarness {
  explicit SocketHarness(StubCloudOptions options = {}) : stub(folder.root(), options) {
    // The stub serves TLS with its own certificate authority, which the client has to be pointed
    // at before it connects.
    env.set(kCloudCaFileSetting, stub.ca_file().string());
    sync->realtime.settings.wait_slice = 1h;
    sync->realtime.shutdown = [this] { return stop.load(); };
    // Runs on the task's thread and returns at once, so a back-off of many seconds takes no real
    // time.
    sync->realtime.sleeper = [this](milliseconds wait) -> asio::awaitable<void> {
      bool last = false;
      {
        std::lock_guard lock(mutex);
        waits.push_back(wait.count());
        last = waits.size() >= wait_limit;
      }
      // Called after the lock is released, because a hook may call recorded_waits, which takes the
      // same mutex and would otherwise deadlock.
      if (on_wait) on_wait(wait);
      // The stop comes with the wait that reaches the limit: with a limit of 3, three waits are
      // recorded and the task then ends.
      if (last) stop = true;
      co_return;
    };
    // Hands out a copy of the harness's context on each call. Tests change that context without
    // the lock, so they do it before start.
    sync->steps.build_cloud_context = [this](const ApiState&) -> Result<CloudContext> {
      std::lock_guard lock(mutex);
      return context;
    };
    sync->steps.pull = [this](const ApiState&) -> SyncResult<int64_t> {
      ++pulls;
      return int64_t{0};
    };
    sync->steps.refresh_governed_settings = [this](const ApiState&) { ++refreshes; };
    context.pos_api_base_url = stub.origin() + "/api";
    context.branch_id = "b1";
    context.register_id = "reg-1";
    context.sync_bearer = kBearer;
    state.data_dir = folder.scope_dir();
    state.sync = sync;
  }

  // The task uses this object's members through the callbacks, so it has to end before they are
  // destroyed. This also covers a test that left early on a failed assertion.
  ~SocketHarness() {
    stop = true;
    if (started) ended_future().wait_for(10s);
  }

  // May be called once per harness, because the promise can be fulfilled only once. The completion
  // handler drops the exception, so the end is signalled in the same way whether the task returned
  // or threw.
  void start() {
    started = true;
    asio::co_spawn((*runtime)->executor(), run_realtime_socket(state, **runtime),
                   [this](std::exception_ptr) { ended.set_value(); });
  }
  bool wait_ended() { return ended_future().wait_for(10s) == std::future_status::ready; }
  // A promise gives out its future only once, so the first call keeps a shared one for wait_ended
  // and the destructor. Called from the test's thread only, as it takes no lock.
  std::shared_future<void>& ended_future() {
    if (!ended_shared.valid()) ended_shared = ended.get_future().share();
    return ended_shared;
  }
  // Returns a copy made under the lock, since the sleeper appends from the task's thread.
  std::vector<int64_t> recorded_waits() {
    std::lock_guard lock(mutex);
    return waits;
  }
  std::vector<StubSocketFrame> frames_of(const std::string& kind) {
    std::vector<StubSocketFrame> found;
    for (const StubSocketFrame& frame : stub.socket_frames()) {
      if (frame.kind == kind) found.push_back(frame);
    }
    return found;
  }
  std::vector<std::string> log() { return read_log_lines(folder.scope_dir()); }

  // Declared before the stub, whose constructor takes this folder's root.
  TempStoreEnv folder;
  StubCloud stub;
  ScopedEnv env;
  // Members declared below are destroyed before this runtime, so its destruction comes too late to
  // protect them from a running task. The wait in the destructor does that.
  Result<std::unique_ptr<CloudIoRuntime>> runtime = build_cloud_io_runtime();
  std::shared_ptr<SyncRuntime> sync = std::make_shared<SyncRuntime>();
  ApiState state;
  std::mutex mutex;
  CloudContext context;
  std::vector<int64_t> waits;
  // High enough that the waits do not end the task unless a test lowers it. Set it before start,
  // as the sleeper reads it on the task's thread.
  size_t wait_limit = 1000;
  std::function<void(milliseconds)> on_wait;
  std::atomic<bool> stop{false};
  std::atomic<int> pulls{0};
  std::atomic<int> refreshes{0};
  bool started = false;
  std::promise<void> ended;
  std::shared_future<void> ended_shared;
};

TEST(RealtimeSocket, UrlFollowsTheSyncRuleWithSocketSchemesAndAnEncodedBranch) {
  struct Case {
    std::string base, branch, url;
  } cases[] = {
      {"https://h/api", "b", "wss://h/api/sync/socket?branchId=b"},
      {"https://h/api/", "b", "wss://h/api/sync/socket?branchId=b"},
      {"https://h", "b", "wss://h/api/sync/socket?branchId=b"},
      {"https://h/shop/api/x", "b", "wss://h/shop/api/x/sync/socket?branchId=b"},
      {"http://127.0.0.1:9", "b", "ws://127.0.0.1:9/api/sync/socket?branchId=b"},
      {"HTTPS://127.0.0.1:9", "b", "HTTPS://127.0.0.1:9/api/sync/socket?branchId=b"},
      {"https://h/api", "a b/\xC3\xA9", "wss://h/api/sync/socket?branchId=a%20b%2F%C3%A9"},
      {"https://h/api", "A-z.0_~", "wss://h/api/sync/socket?branchId=A-z.0_~"},
  };
  for (const Case& c : cases) EXPECT_EQ(realtime_socket_url(c.base, c.branch), c.url) << c.base;
}

TEST(RealtimeSocket, RefusedAddressesAndHeadersAreLoggedWithoutTheBearer) {
  struct Case {
    std::string base_suffix;  // after the stub's port, or a whole base when it has a scheme
    std::string bearer;
    std::string logged;
  } cases[] = {
      {"HTTPS", kBearer, "realtime socket disconnected: invalid socket url: "},
      // A plain socket off this machine would carry the bearer in the clear.
      {"http://cloud.example.invalid/api", kBearer, "realtime socket disconnected: invalid socket url: "},
      {"", std::string(34, 's') + "\x01" + "secret", "realtime socket disconnected: invalid sync token header: "},
  };
  for (const Case& c : cases) {
    SocketHarness till;
    // The first wait ends the task, so each case makes exactly one attempt.
    till.wait_limit = 1;
    if (c.base_suffix == "HTTPS") {
      // The stub's real port is kept, so a count of zero sockets shows that the address was
      // refused and not that nobody was listening.
      till.context.pos_api_base_url = "HTTPS://127.0.0.1:" + std::to_string(till.stub.port());
    } else if (!c.base_suffix.empty()) {
      till.context.pos_api_base_url = c.base_suffix;
    }
    // The third bearer has 41 characters, enough to pass as a key, but its control character
    // cannot stand in a header value. The word after that character is what the log must not show.
    till.context.sync_bearer = c.bearer;
    till.start();
    ASSERT_TRUE(till.wait_ended());
    std::vector<std::string> lines = till.log();
    EXPECT_TRUE(logged(lines, c.logged)) << c.logged;
    EXPECT_FALSE(logged(lines, "secret"));
    EXPECT_FALSE(logged(lines, kBearer));
    EXPECT_EQ(till.stub.socket_count(), 0u);
    // A refused address or header counts as a failed attempt and waits the first back-off step.
    EXPECT_EQ(till.recorded_waits(), std::vector<int64_t>{1000});
  }
}

TEST(RealtimeSocket, ConnectSendsTheHeadersThenPingsAndAnswersPings) {
  SocketHarness till;
  till.stub.serve_socket("/api/sync/socket");
  // Shortened so that three pings arrive quickly: one at open and two by the period.
  till.sync->realtime.settings.ping_period = 50ms;
  till.start();
  ASSERT_TRUE(eventually([&] { return till.frames_of("text").size() >= 3; }));
  EXPECT_TRUE(till.sync->realtime_socket_connected.load());
  EXPECT_TRUE(logged(till.log(), "[INFO] [sync] realtime socket connected"));
  for (const StubSocketFrame& ping : till.frames_of("text")) {
    EXPECT_EQ(ping.payload, R"({"type":"ping"})");
    EXPECT_EQ(ping.payload.size(), 15u);
  }

  std::vector<testing_support::StubRequest> seen = till.stub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/sync/socket?branchId=b1");
  // Keeps the bearer and the x- headers in the order they were sent and leaves out those of the
  // WebSocket handshake. Comparing whole lists also catches an extra, doubled or reordered header.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : seen[0].headers) {
    if (name == "authorization" || name.starts_with("x-")) ours.emplace_back(name, value);
  }
  std::vector<std::pair<std::string, std::string>> expected = {{"authorization", "Bearer " + kBearer},
                                                               {"x-pos-terminal-id", "reg-1"},
                                                               {"x-app-runtime", "desktop"},
                                                               {"x-pos-platform", "windows"},
                                                               {"x-pos-app-version", "0.1.0"}};
  EXPECT_EQ(ours, expected);

  till.stub.socket_send("ping", "are you there");
  ASSERT_TRUE(eventually([&] { return !till.frames_of("pong").empty(); }));
  // The WebSocket protocol requires a pong to carry the payload of the ping it answers.
  EXPECT_EQ(till.frames_of("pong")[0].payload, "are you there");
}

TEST(RealtimeSocket, TerminalIdThatIsNoHeaderValueIsLeftOut) {
  SocketHarness till;
  till.stub.serve_socket("/api/sync/socket");
  // A line break cannot be part of a header value. Unlike an invalid bearer, which stops the
  // attempt, this only drops the one header and the connection goes ahead.
  till.context.register_id = "reg\n1";
  till.start();
  ASSERT_TRUE(eventually([&] { return till.stub.socket_count() == 1; }));
  std::vector<testing_support::StubRequest> seen = till.stub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-pos-terminal-id"), nullptr);
  EXPECT_NE(seen[0].header("x-app-runtime"), nullptr);
  // The first ping goes out at open, not after a ping period.
  EXPECT_TRUE(eventually([&] { return till.frames_of("text").size() == 1; }));
}

TEST(RealtimeSocket, APlainSocketReachesACloudOnThisMachine) {
  StubCloudOptions plain;
  plain.tls = false;
  SocketHarness till(plain);
  till.stub.serve_socket("/api/sync/socket");
  // Makes sure the stub really serves without TLS. A plain address is accepted because the host is
  // this machine, whereas the remote one in the refused cases is not.
  ASSERT_TRUE(till.context.pos_api_base_url.starts_with("http://127.0.0.1:"));
  till.start();
  ASSERT_TRUE(eventually([&] { return till.frames_of("text").size() == 1; }));
  EXPECT_TRUE(till.sync->realtime_socket_connected.load());
}

TEST(RealtimeSocket, OnlySyncNoticesCount) {
  // The result has three states: no value for a message that is no sync notice, false for a notice
  // that pulls, and true for one that refreshes settings. One "tenantSetting" anywhere in the
  // array is enough for true. A list that is missing, empty or no array still counts as a plain
  // notice. The type must match exactly and the message must be an object.
  struct Case {
    std::string text;
    std::optional<bool> refresh;
  } cases[] = {
      {R"({"type":"sync","entityTypes":["orders"]})", false},
      {R"({"type":"sync","entityTypes":["orders","tenantSetting"]})", true},
      {R"({"type":"sync","entityTypes":["tenantSetting","x"]})", true},
      {R"({"type":"sync"})", false},
      {R"({"type":"sync","entityTypes":[]})", false},
      {R"({"type":"sync","entityTypes":"tenantSetting"})", false},
      {R"({"type":"ping"})", std::nullopt},
      {R"({"type":"SYNC"})", std::nullopt},
      {R"({"type":1})", std::nullopt},
      {R"([{"type":"sync"}])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(realtime_notice_refreshes_settings(c.text), c.refresh) << c.text;
}

TEST(RealtimeSocket, NoticesPullOrRefreshAndMoveTheDeadline) {
  SocketHarness till;
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1'000'000); });
  handle_realtime_sync_message(till.state, false);
  EXPECT_EQ(till.pulls.load(), 1);
  // The deadline is the time of the notice plus 15 seconds: 1,000,000 + 15,000.
  EXPECT_EQ(till.sync->fast_poll_deadline.load(), 1'015'000);
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(-5'000); });
  handle_realtime_sync_message(till.state, false);
  EXPECT_EQ(till.sync->fast_poll_deadline.load(), 15'000);  // a clock before the epoch reads as the epoch
  // The wall clock is shared by the whole process, so it is put back for the tests that follow.
  platform::set_wall_clock_for_tests({});
  EXPECT_EQ(till.pulls.load(), 2);

  // An arbitrary mark, to show that a settings refresh neither moves the deadline nor pulls: the
  // count stays at 2.
  till.sync->fast_poll_deadline = 7;
  handle_realtime_sync_message(till.state, true);
  EXPECT_EQ(till.refreshes.load(), 1);
  EXPECT_EQ(till.pulls.load(), 2);
  EXPECT_EQ(till.sync->fast_poll_deadline.load(), 7);
  EXPECT_FALSE(till.sync->sync_busy.load());
}

TEST(RealtimeSocket, FramesOverTheSocketReachTheHandlers) {
  SocketHarness till;
  till.stub.serve_socket("/api/sync/socket");
  till.start();
  // The binary frame and the other messages go before the notices, so they are read first.
  till.stub.socket_send("binary", R"({"type":"sync","entityTypes":["orders"]})");
  till.stub.socket_send("text", R"({"type":"ping"})");
  till.stub.socket_send("text", "[1]");
  till.stub.socket_send("text", R"({"type":"sync","entityTypes":["tenantSetting"]})");
  ASSERT_TRUE(eventually([&] { return till.refreshes.load() == 1; }));
  // Frames are handled in the order they came, so once the refresh is seen the three earlier ones
  // have been passed over. The zero is therefore final and needs no waiting.
  EXPECT_EQ(till.pulls.load(), 0);
  till.stub.socket_send("text", R"({"type":"sync","entityTypes":["orders"]})");
  ASSERT_TRUE(eventually([&] { return till.pulls.load() == 1; }));
}

TEST(RealtimeSocket, OnePullAtATimeAndAThrowingPullFreesTheFlag) {
  SocketHarness till;
  int64_t now = 5'000;
  till.sync->realtime.now_unix_ms = [&] { return now; };
  // Opens once the first pull is inside its step, so the second notice is certain to find it under
  // way.
  std::latch entered(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  till.sync->steps.pull = [&](const ApiState&) -> SyncResult<int64_t> {
    ++till.pulls;
    entered.count_down();
    released.wait();
    return int64_t{0};
  };
  std::thread first([&] { handle_realtime_sync_message(till.state, false); });
  entered.wait();
  now = 9'000;
  handle_realtime_sync_message(till.state, false);  // finds the pull under way
  // The notice still moves the deadline, to 9,000 + 15,000, although its own pull is skipped. The
  // call has to return without waiting, as the first pull is released only afterwards.
  EXPECT_EQ(till.sync->fast_poll_deadline.load(), 24'000);
  release.set_value();
  first.join();
  EXPECT_EQ(till.pulls.load(), 1);
  EXPECT_FALSE(till.sync->sync_busy.load());

  till.sync->steps.pull = [](const ApiState&) -> SyncResult<int64_t> { throw std::runtime_error("pull failed"); };
  // The exception reaches the caller, but the busy flag must be freed on the way out, or later
  // notices would keep finding a pull under way and skip theirs.
  EXPECT_THROW(handle_realtime_sync_message(till.state, false), std::runtime_error);
  EXPECT_FALSE(till.sync->sync_busy.load());
}

TEST(RealtimeSocket, RefusedConnectionsBackOffDoublingToThirtySeconds) {
  SocketHarness till;
  uint16_t closed_port = 0;
  {
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of this
    // block, so nothing listens there and connections are refused.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  till.context.pos_api_base_url = "https://127.0.0.1:" + std::to_string(closed_port);
  // Seven waits are enough to reach the cap: 16,000 would double to 32,000 but is held at 30,000,
  // and the seventh shows that it stays there.
  till.wait_limit = 7;
  till.start();
  ASSERT_TRUE(till.wait_ended());
  EXPECT_EQ(till.recorded_waits(), (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_TRUE(logged(till.log(), "realtime socket disconnected: connect failed: "));
}

TEST(RealtimeSocket, CloseFromTheCloudResetsTheDelayWithoutALogLine) {
  SocketHarness till;
  till.stub.serve_socket("/api/sync/socket");
  till.wait_limit = 2;
  // After the clean close the cloud refuses the upgrade: that failure waits the doubled delay.
  till.on_wait = [&](milliseconds) { till.stub.serve_socket("/api/sync/socket", false); };
  till.start();
  ASSERT_TRUE(eventually([&] { return till.stub.socket_count() == 1; }));
  till.stub.socket_send("close");
  ASSERT_TRUE(till.wait_ended());
  // The first wait follows the clean close and starts at 1,000. The refused upgrade after it waits
  // 2,000, so the delay grows after a clean close as well.
  EXPECT_EQ(till.recorded_waits(), (std::vector<int64_t>{1000, 2000}));
  std::vector<std::string> lines = till.log();
  // The one line belongs to the refused upgrade, which shows that the clean close wrote none.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("disconnected") != std::string::npos; }),
            1);
  EXPECT_TRUE(logged(lines, "realtime socket disconnected: connect failed: "));
}

TEST(RealtimeSocket, AReadErrorAfterFailuresKeepsTheGrownDelay) {
  SocketHarness till;
  till.stub.serve_socket("/api/sync/socket", false);
  till.wait_limit = 4;
  till.on_wait = [&](milliseconds) {
    // The first three attempts are refused. The stub starts to accept during the third wait, so
    // the fourth attempt opens.
    if (till.recorded_waits().size() == 3) till.stub.serve_socket("/api/sync/socket");
  };
  till.start();
  ASSERT_TRUE(eventually([&] { return till.stub.socket_count() == 1; }));
  // Ends the connection without a close frame, which the task sees as a read error.
  till.stub.socket_send("break");
  ASSERT_TRUE(till.wait_ended());
  // The three refusals wait 1,000, 2,000 and 4,000, and the broken connection 8,000. Opening a
  // connection does not by itself reset the delay.
  EXPECT_EQ(till.recorded_waits(), (std::vector<int64_t>{1000, 2000, 4000, 8000}));
  EXPECT_TRUE(logged(till.log(), "realtime socket disconnected: socket read error: "));
  EXPECT_FALSE(till.sync->realtime_socket_connected.load());
}

TEST(RealtimeSocket, UnusableBearersNeverReachTheNetwork) {
  // A key of 31 characters is too short. The second has 43 but two dots, the three-part shape of a
  // login token. The last is empty.
  for (const std::string& bearer : {std::string(31, 'k'), std::string(20, 'a') + "." + std::string(20, 'b') + "." + "c", std::string()}) {
    SocketHarness till;
    till.stub.serve_socket("/api/sync/socket");
    till.context.sync_bearer = bearer;
    till.wait_limit = 3;
    till.start();
    ASSERT_TRUE(till.wait_ended());
    // A missing key is not treated as a failed connection: the wait is a fixed five seconds and
    // does not double.
    EXPECT_EQ(till.recorded_waits(), (std::vector<int64_t>{5000, 5000, 5000}));
    EXPECT_EQ(till.stub.connection_count(), 0u);
    // The pass's key activation may open the store, which logs; the socket itself logs nothing.
    EXPECT_FALSE(logged(till.log(), "realtime socket")) << ::testing::PrintToString(till.log());
  }
  // Three dots is not the shape of a login token: such a key is used.
  SocketHarness till;
  till.stub.serve_socket("/api/sync/socket");
  // Thirty-three characters, so neither the length nor the dots rule it out.
  till.context.sync_bearer = std::string(30, 'k') + "...";
  till.start();
  EXPECT_TRUE(eventually([&] { return till.stub.socket_count() == 1; }));
}

TEST(RealtimeSocket, ExitClosesAnOpenConnectionWithoutStatus) {
  SocketHarness till;
  till.stub.serve_socket("/api/sync/socket");
  till.start();
  ASSERT_TRUE(eventually([&] { return till.sync->realtime_socket_connected.load(); }));
  auto asked = std::chrono::steady_clock::now();
  till.stop = true;
  ASSERT_TRUE(till.wait_ended());
  // The connection is idle at this point, so the task has to notice the flag without a frame
  // arriving to wake it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_FALSE(till.sync->realtime_socket_connected.load());
  // Exit skips the back-off, so no wait is recorded.
  EXPECT_TRUE(till.recorded_waits().empty());
  // The stub may record the frame a little after the task has ended, hence the polling.
  ASSERT_TRUE(eventually([&] { return !till.frames_of("close").empty(); }));
  // A close frame carries its status code in the payload, so an empty payload means that none was
  // sent.
  EXPECT_EQ(till.frames_of("close")[0].payload, "");
}

TEST(RealtimeSocket, ExitDuringAWaitEndsAtTheNextSlice) {
  SocketHarness till;
  // Without a bearer each pass waits five seconds, which gives the test a long wait to interrupt.
  till.context.sync_bearer.clear();
  till.sync->realtime.settings.wait_slice = 250ms;
  till.on_wait = [&](milliseconds) { till.stop = true; };
  till.start();
  ASSERT_TRUE(till.wait_ended());
  // The 5,000 ms wait would take twenty slices of 250. The flag is set during the first, so no
  // second one is recorded.
  EXPECT_EQ(till.recorded_waits(), std::vector<int64_t>{250});
}

TEST(RealtimeSocket, StartsOnceAndTriesAgainAfterAFailedRuntime) {
  // This state has no sync runtime, so the source must not even be asked: its body fails the test
  // if it runs.
  ApiState alone;
  start_realtime_socket_once(alone, [] () -> Result<CloudIoRuntime*> { ADD_FAILURE(); return fail("unused"); });

  SocketHarness till;
  // A failed source must leave the started flag unset and register no thread, or the later calls
  // could not start the task.
  start_realtime_socket_once(till.state, []() -> Result<CloudIoRuntime*> { return fail("no threads"); });
  EXPECT_FALSE(till.sync->realtime_socket_started.load());
  EXPECT_EQ(registered_background_thread_count(), 0u);

  std::atomic<int> contexts{0};
  // A context that fails keeps the task going round without a connection, and the count shows that
  // it runs.
  till.sync->steps.build_cloud_context = [&](const ApiState&) -> Result<CloudContext> {
    ++contexts;
    return fail("POS API URL is not configured");
  };
  // Lends out the harness's runtime, which the harness goes on owning.
  auto source = [&till]() -> Result<CloudIoRuntime*> { return till.runtime->get(); };
  start_realtime_socket_once(till.state, source);
  // The second call finds the flag set and does nothing, so the thread count below stays at one.
  start_realtime_socket_once(till.state, source);
  EXPECT_TRUE(till.sync->realtime_socket_started.load());
  EXPECT_EQ(registered_background_thread_count(), 1u);
  ASSERT_TRUE(eventually([&] { return contexts.load() >= 1; }));
  // The exit waits for the task, which ends at its next look at the flag.
  till.stop = true;
  // The task was not begun through the harness's start, so the destructor will not wait for it.
  // This call has to see it end before the harness goes away.
  shutdown_background_threads(4s);
  EXPECT_EQ(registered_background_thread_count(), 0u);
}

}  // namespace
}  // namespace pos
