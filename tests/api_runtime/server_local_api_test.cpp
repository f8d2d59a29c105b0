/*
 * Runs the local API server inside the test process and talks to it over real loopback sockets.
 * The fixture gives each test a data folder of its own, start() installs a small router, and
 * TestConnection plays the client. The server is state of the whole process, reached through
 * start_local_api(), bound_api_port() and stop_local_api(), so it has to be stopped before the
 * next test can start it. What it logged is read back from the scope folder below the data folder.
 */
#include "core/api_runtime/local_api_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/app/active_scope.h"
#include "tests/support/http_client.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::HeaderList;
using testing_support::TestConnection;
using testing_support::TestResponse;

// Origins are matched as whole strings: this one with a slash at its end is refused in a test
// below.
constexpr const char* kWindowOrigin = "https://webshell.localhost";
constexpr const char* kHealthBody = R"({"ok":true,"service":"quorvel-pos-api","runtime":"desktop-native"})";

class LocalApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of each test's own: the log keeps its file open by name, and a folder removed and
    // made again under the same name would leave the log writing into the removed file.
    app_dir_ = fs::temp_directory_path() /
               ("pos-server-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run with the same process id may have left a folder behind, and its old log lines would
    // upset the line counts.
    fs::remove_all(app_dir_);
    fs::create_directories(app_dir_);
    ::setenv("POS_APP_DATA_DIR", app_dir_.c_str(), 1);
    // A scope an earlier test of this process worked in is not this one's.
    forget_tenant_scopes_for_tests();
  }

  void TearDown() override {
    // The server goes first: its callback writes to members of this fixture, and its log lives in
    // the folder removed next.
    stop_local_api();
    std::error_code ec;
    fs::remove_all(app_dir_, ec);
  }

  // Health routes answer, the rest is not ported; tests add their own routes through `extra`.
  Status start(uint16_t port, std::function<std::optional<ApiResponse>(const ApiRequest&, const RequestCredentials&)> extra = {}) {
    // The router is called long after start() has returned, so it holds its own copy of `extra`.
    return start_local_api(
        port, 1, {"/health", "/api/health"},
        [this](const std::string& line) {
          std::lock_guard lock(log_mutex_);
          start_lines_.push_back(line);
        },
        [extra](const ApiRequest& request, const ApiState&, const RequestCredentials& credentials) {
          // `extra` has the first say, and an empty optional from it passes the request on. The
          // check matters because calling an empty std::function throws.
          if (extra) {
            if (auto answer = extra(request, credentials)) return *answer;
          }
          if (request.method == "GET" && (request.path == "/health" || request.path == "/api/health")) {
            return health_response();
          }
          // Methods are compared exactly, so even HEAD /health ends here and gets a 501.
          return not_ported_response(request.path);
        });
  }

  // Returns the port the server reports rather than the one asked for, because it moves on if
  // another process takes that port in between. The checks are EXPECT, as ASSERT cannot be used in
  // a function that returns a value.
  uint16_t start_on_free_port() {
    uint16_t port = testing_support::free_port_run(1);
    EXPECT_NE(port, 0);
    Status started = start(port);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    return bound_api_port();
  }

  // Where these tests look for the API's log lines; no test here onboards the till.
  fs::path scope_dir() const { return app_dir_ / "retail" / "_pending"; }

  fs::path app_dir_;
  std::mutex log_mutex_;
  std::vector<std::string> start_lines_;
};

TEST_F(LocalApiServerTest, HealthFromTheWindowCarriesCorsHeadersInOrderAndIsNotLogged) {
  uint16_t port = start_on_free_port();
  TestConnection connection(port);
  TestResponse response = connection.send(
      "GET", "/health", {{"Host", "127.0.0.1:" + std::to_string(port)}, {"Origin", kWindowOrigin}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kHealthBody);
  // Names are collected in the order they arrived, since the order itself is under test.
  std::vector<std::string> names;
  for (const auto& header : response.headers) names.push_back(header.first);
  // Must be an ASSERT: with fewer names, begin() + 6 below would run past the end.
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"Content-Type", "Vary", "Access-Control-Allow-Origin",
                                      "Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                                      "Access-Control-Max-Age"}));
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), kWindowOrigin);
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(response.keep_alive);
  EXPECT_TRUE(testing_support::read_log_lines(scope_dir()).empty());
}

TEST_F(LocalApiServerTest, NoOriginMeansNoCorsHeaders) {
  uint16_t port = start_on_free_port();
  TestConnection connection(port);
  TestResponse response = connection.send("GET", "/api/health");
  EXPECT_EQ(response.status, 200);
  // Sent even without an Origin, because the answer would differ with one and a cache has to know
  // that.
  EXPECT_EQ(response.header("Vary"), "Origin");
  for (const auto& [name, value] : response.headers) EXPECT_EQ(name.rfind("Access-Control", 0), std::string::npos) << name;
}

// The Host header decides, not the address of the socket: evil.test is refused over loopback,
// while LOCALHOST:5001 passes in capitals and with a port of its own.
TEST_F(LocalApiServerTest, ForeignHostIsRefusedAndLeavesOneLine) {
  uint16_t port = start_on_free_port();
  TestConnection connection(port);
  TestResponse response = connection.send("GET", "/health", {{"Host", "evil.test"}});
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(Json::parse(response.body)["error"], "host_not_allowed");
  EXPECT_FALSE(response.header("Access-Control-Allow-Origin"));
  std::vector<std::string> lines = testing_support::read_log_lines(scope_dir());
  // Stops the test before lines[0] is read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO] [api] rejected GET /health origin=None host=Some(\"evil.test\")"), std::string::npos)
      << lines[0];
  // The refusal does not cost the connection: the next request on it is served.
  EXPECT_EQ(connection.send("GET", "/health", {{"Host", "LOCALHOST:5001"}}).status, 200);
}

TEST_F(LocalApiServerTest, OriginWithTrailingSlashIsRefused) {
  uint16_t port = start_on_free_port();
  TestConnection connection(port);
  TestResponse response = connection.send("GET", "/health", {{"Origin", std::string(kWindowOrigin) + "/"}});
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(Json::parse(response.body)["error"], "origin_not_allowed");
  EXPECT_FALSE(response.header("Access-Control-Allow-Origin"));
}

// The size check comes before the origin check and the router. `reached` counts calls into the
// router, so the final count of 1 shows that neither oversized request got that far.
TEST_F(LocalApiServerTest, OversizedBodiesAnswer413BeforeTheGuard) {
  std::atomic<int> reached{0};
  uint16_t port = testing_support::free_port_run(1);
  ASSERT_TRUE(start(port, [&reached](const ApiRequest&, const RequestCredentials&) {
                ++reached;
                return std::optional<ApiResponse>();
              }).ok());
  const std::string expected = "Failed to buffer the request body: length limit exceeded";
  {
    // Declared length over the limit, from a foreign origin, body sent in full.
    TestConnection connection(port);
    // 3 MiB from a foreign origin breaks two rules at once; 413 instead of 403 shows which is
    // checked first.
    TestResponse response = connection.send("POST", "/api/orders", {{"Origin", "https://evil.test"}},
                                            std::string(3 * 1024 * 1024, 'x'));
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.body, expected);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(response.header("Access-Control-Allow-Origin"));
    // The connection is given up after this refusal, unlike after a refused host.
    EXPECT_FALSE(response.keep_alive);
  }
  {
    // A chunked body that only turns out too large as it arrives.
    TestConnection connection(port);
    std::string chunk(1024 * 1024, 'y');
    std::string raw = "POST /api/orders HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal: 100000 is 1,048,576 bytes, the length of `chunk`. Three of them
    // make 3 MiB that no header announced.
    for (int i = 0; i < 3; ++i) raw += "100000\r\n" + chunk + "\r\n";
    raw += "0\r\n\r\n";
    connection.write_raw(raw);
    TestResponse response = connection.read();
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.body, expected);
  }
  {
    // Exactly at the limit is accepted.
    TestConnection connection(port);
    // The limit is inclusive. The 501 comes from the router's fallback, so the request passed both
    // the size check and the guard.
    TestResponse response = connection.send("POST", "/api/orders", {}, std::string(kMaxRequestBodyBytes, 'z'));
    EXPECT_EQ(response.status, 501);
  }
  EXPECT_EQ(reached.load(), 1);
  EXPECT_TRUE(testing_support::read_log_lines(scope_dir()).size() == 1u);  // only the accepted 501
}

TEST_F(LocalApiServerTest, ExpectContinueIsHonoured) {
  uint16_t port = start_on_free_port();
  TestConnection connection(port);
  std::string body(1024 * 1024, 'a');
  // Only the head is sent. The body waits for the interim answer, so a server that ignored Expect
  // would leave both sides waiting.
  connection.write_raw("POST /api/orders HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n");
  TestResponse interim = connection.read();
  EXPECT_EQ(interim.status, 100);
  connection.write_raw(body);
  EXPECT_EQ(connection.read().status, 501);
}

TEST_F(LocalApiServerTest, BearerTokenReachesTheRouterBesideTheRequest) {
  uint16_t port = testing_support::free_port_run(1);
  // Carries the token from the thread that runs the handler to the test.
  std::promise<std::optional<std::string>> seen;
  ASSERT_TRUE(start(port, [&seen](const ApiRequest& request, const RequestCredentials& credentials) {
                // Other paths must not reach set_value, which throws when called a second time.
                if (request.path != "/api/auth/me") return std::optional<ApiResponse>();
                seen.set_value(credentials.bearer_token);
                return std::optional<ApiResponse>(json_response(200, Json::object()));
              }).ok());
  TestConnection connection(port);
  EXPECT_EQ(connection.send("GET", "/api/auth/me", {{"Authorization", "Bearer tok-42"}}).status, 200);
  // The "Bearer " prefix is gone by the time the router sees the token.
  EXPECT_EQ(seen.get_future().get(), "tok-42");
}

TEST_F(LocalApiServerTest, HeadAnswersWithoutABody) {
  uint16_t port = start_on_free_port();
  TestConnection connection(port);
  TestResponse response = connection.send("HEAD", "/health");
  // The router knows /health for GET only; what counts here is that the 501 comes without its
  // body. Body bytes sent anyway would be taken for the start of the next answer.
  EXPECT_EQ(response.status, 501);
  EXPECT_TRUE(response.body.empty());
  // The connection stays usable: no stray body bytes were sent.
  EXPECT_EQ(connection.send("GET", "/health").body, kHealthBody);
}

TEST_F(LocalApiServerTest, NoContentAnswersCarryNoLengthAndKeepTheConnection) {
  uint16_t port = testing_support::free_port_run(1);
  ASSERT_TRUE(start(port, [](const ApiRequest& request, const RequestCredentials&) {
                if (request.method != "OPTIONS") return std::optional<ApiResponse>();
                ApiResponse empty;
                empty.status = 204;
                return std::optional<ApiResponse>(empty);
              }).ok());
  TestConnection connection(port);
  TestResponse preflight = connection.send("OPTIONS", "/api/orders", {{"Origin", kWindowOrigin}});
  EXPECT_EQ(preflight.status, 204);
  // HTTP forbids Content-Length on a 204. The client must still see where the answer ends, or the
  // next request on this connection would fail.
  EXPECT_FALSE(preflight.header("Content-Length"));
  // The handler set nothing but the status, so the CORS headers are added to its answer
  // afterwards.
  EXPECT_EQ(preflight.header("Access-Control-Max-Age"), "600");
  EXPECT_EQ(connection.send("GET", "/health").status, 200);
}

// Several slow handlers at once: the spare I/O thread runs one, the pool the others, and the
// reads and writes of every other connection go on.
TEST_F(LocalApiServerTest, SlowHandlersDoNotHoldUpOtherRequests) {
  constexpr int kSlow = 3;
  uint16_t port = testing_support::free_port_run(1);
  std::promise<void> release;
  // A shared future lets every slow handler wait for the same release.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> all_started;
  std::atomic<int> started{0};
  ASSERT_TRUE(start(port, [&](const ApiRequest& request, const RequestCredentials&) {
                if (request.path != "/api/slow") return std::optional<ApiResponse>();
                // Only the third arrival fulfils the promise; the atomic counter makes sure that
                // exactly one handler sees the value 3.
                if (++started == kSlow) all_started.set_value();
                released.wait();
                return std::optional<ApiResponse>(json_response(200, Json::object()));
              }).ok());
  std::vector<std::future<unsigned>> slow;
  for (int i = 0; i < kSlow; ++i) {
    // std::launch::async is needed: a deferred call would not run until get(), and the wait for
    // all_started below would never end.
    slow.push_back(std::async(std::launch::async, [port] {
      TestConnection connection(port);
      return connection.send("GET", "/api/slow").status;
    }));
  }
  // Before all three handlers are blocked, a prompt /health answer would prove nothing.
  all_started.get_future().wait();
  TestConnection other(port);
  EXPECT_EQ(other.send("GET", "/health").status, 200);
  EXPECT_EQ(other.send("GET", "/health").status, 200);
  // Comes after both health answers, so these were given while every slow handler was still
  // waiting.
  release.set_value();
  for (std::future<unsigned>& answer : slow) EXPECT_EQ(answer.get(), 200u);
}

TEST_F(LocalApiServerTest, AnswerForAClientThatLeftIsNotLogged) {
  uint16_t port = testing_support::free_port_run(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> slow_started;
  std::atomic<int> finished{0};
  ASSERT_TRUE(start(port, [&](const ApiRequest& request, const RequestCredentials&) {
                if (request.path != "/api/slow") return std::optional<ApiResponse>();
                slow_started.set_value();
                released.wait();
                ++finished;
                return std::optional<ApiResponse>(json_response(201, Json::object()));
              }).ok());
  {
    // The inner scope closes this client's socket while its handler is still blocked, so the 201
    // finds nobody to take it.
    TestConnection leaving(port);
    leaving.write_raw("POST /api/slow HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
    slow_started.get_future().wait();
  }
  release.set_value();
  // A request that is answered and logged, to show that the log works and only the lost answer is
  // missing from it.
  EXPECT_EQ(TestConnection(port).send("POST", "/api/stays").status, 501);
  stop_local_api();  // waits for the slow handler to end
  EXPECT_EQ(finished.load(), 1);  // the handler still ran to its end
  std::vector<std::string> lines = testing_support::read_log_lines(scope_dir());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("POST /api/stays -> 501"), std::string::npos) << lines[0];
}

TEST_F(LocalApiServerTest, TakenPortsMoveTheServerToTheNextFree) {
  // Six in a row, because the server tries the port it is given and the five after it.
  uint16_t base = testing_support::free_port_run(6);
  ASSERT_NE(base, 0);
  testing_support::PortHolder first(base);
  testing_support::PortHolder second(static_cast<uint16_t>(base + 1));
  // Zero stands for no running server.
  EXPECT_EQ(bound_api_port(), 0);
  ASSERT_TRUE(start(base).ok());
  uint16_t expected = static_cast<uint16_t>(base + 2);
  EXPECT_EQ(bound_api_port(), expected);
  // One line for the port finally taken, and none for the two that were busy.
  ASSERT_EQ(start_lines_.size(), 1u);
  EXPECT_EQ(start_lines_[0], "[native-api] starting embedded Native-only API at http://127.0.0.1:" + std::to_string(expected));
  TestConnection connection(expected);
  EXPECT_EQ(connection.send("GET", "/health").status, 200);
  EXPECT_EQ(connection.remote_address(), "127.0.0.1");
}

TEST_F(LocalApiServerTest, AllSixPortsTakenFailsWithTheLastPort) {
  uint16_t base = testing_support::free_port_run(6);
  ASSERT_NE(base, 0);
  std::vector<std::unique_ptr<testing_support::PortHolder>> holders;
  // Ports base to base + 5 are all held until the test ends. With base 40000 the last attempt is
  // 40005, and that is the port the error has to name.
  for (int i = 0; i < 6; ++i) holders.push_back(std::make_unique<testing_support::PortHolder>(static_cast<uint16_t>(base + i)));
  Status started = start(base);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "Failed to bind embedded Native API on 127.0.0.1:" + std::to_string(base + 5) +
                                         ": Address already in use");
  EXPECT_EQ(bound_api_port(), 0);
  EXPECT_TRUE(start_lines_.empty());
}

TEST_F(LocalApiServerTest, SecondStartIsRefused) {
  start_on_free_port();
  uint16_t first = bound_api_port();
  // The port offered is free, so the refusal can only come from the server already running. That
  // one must keep its port.
  EXPECT_FALSE(start(testing_support::free_port_run(1)).ok());
  EXPECT_EQ(bound_api_port(), first);
}

TEST_F(LocalApiServerTest, TwoHundredConnectionsOfFiftyRequestsAreAllAnswered) {
  uint16_t port = start_on_free_port();
  constexpr int kConnections = 200;
  constexpr int kRequestsEach = 50;
  std::atomic<int> answered{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  clients.reserve(kConnections);
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      try {
        TestConnection connection(port);
        for (int i = 0; i < kRequestsEach; ++i) {
          // Connection 0 asks for health on even i and connection 1 on odd i, so both kinds of
          // answer are mixed within and across connections. Each makes 25 of either kind, 10,000
          // requests in all.
          bool health = (c + i) % 2 == 0;
          TestResponse response = connection.send("GET", health ? "/health" : "/api/products?i=" + std::to_string(i),
                                                  {{"Host", "127.0.0.1"}, {"Origin", kWindowOrigin}});
          if (response.status == (health ? 200u : 501u)) {
            ++answered;
          } else {
            ++failures;
          }
        }
      } catch (const std::exception&) {
        // An exception leaving a thread's function would end the whole test program. One that is
        // caught here gives up the rest of that connection's requests, so `answered` falls short
        // as well.
        ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(answered.load(), kConnections * kRequestsEach);
}

// A kept-alive connection's requests arrive whole, two in one write, or in pieces; an answer far
// larger than the socket takes at once arrives whole and the connection carries on.
TEST_F(LocalApiServerTest, KeptAliveRequestsInAnyPiecesAndALargeAnswerAreServedInOrder) {
  uint16_t port = testing_support::free_port_run(1);
  // 32 MiB is more than a socket buffer normally takes, so the server has to go on writing as the
  // client reads.
  const std::string large(32 * 1024 * 1024, 'x');
  ASSERT_TRUE(start(port, [&large](const ApiRequest& request, const RequestCredentials&) {
                ApiResponse answer;
                if (request.path == "/api/echo") {
                  answer.body = request.body;
                } else if (request.path == "/api/large") {
                  answer.body = large;
                } else {
                  return std::optional<ApiResponse>();
                }
                return std::optional<ApiResponse>(answer);
              }).ok());
  TestConnection connection(port);
  const std::string echo_head =
      "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\n";
  // Two requests in one write: Content-Length 5 ends the first body after "hello", and the rest
  // must be kept and served as the next request.
  connection.write_raw(echo_head + "hello" + "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(connection.read().body, "hello");
  EXPECT_EQ(connection.read().body, kHealthBody);

  // Three bytes of the body are still missing, so the server has to hold on to "wo" until they
  // come. The yield makes separate arrival likelier but does not force it.
  connection.write_raw(echo_head + "wo");
  std::this_thread::yield();
  connection.write_raw("rld");
  EXPECT_EQ(connection.read().body, "world");

  TestResponse answer = connection.send("GET", "/api/large", {{"Host", "localhost"}});
  EXPECT_EQ(answer.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 32 MiB of text.
  EXPECT_TRUE(answer.body == large) << answer.body.size() << " bytes";
  EXPECT_EQ(connection.send("GET", "/health", {{"Host", "localhost"}}).body, kHealthBody);
}

TEST_F(LocalApiServerTest, StopEndsServingAndFreesThePort) {
  uint16_t port = start_on_free_port();
  { EXPECT_EQ(TestConnection(port).send("GET", "/health").status, 200); }
  stop_local_api();
  EXPECT_TRUE(testing_support::port_is_free(port));
}

// Each in-process API test of a binary starts the API after the one before stopped it.
TEST_F(LocalApiServerTest, AStoppedApiStartsAgainAndServes) {
  start_on_free_port();
  stop_local_api();
  // Stopping must clear the reported port as well, or the second start could not be told from the
  // first.
  EXPECT_EQ(bound_api_port(), 0);
  uint16_t port = start_on_free_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(TestConnection(port).send("GET", "/health").status, 200);
}

TEST(IndustryScopeDir, ResolvesUnderTheApplicationDataDirectory) {
  fs::path app_dir = fs::temp_directory_path() / ("pos-scope-" + std::to_string(::getpid()));
  ::setenv("POS_APP_DATA_DIR", app_dir.c_str(), 1);
  // Scopes are remembered for the whole process; without this call the folder of an earlier test
  // could be returned.
  forget_tenant_scopes_for_tests();
  Result<fs::path> scope = industry_scope_dir(3);
  ASSERT_TRUE(scope.ok());
  // Industry 3 maps to the "salon" folder, and "_pending" is the part used before a till is
  // onboarded.
  EXPECT_EQ(*scope, app_dir / "salon" / "_pending");
}

}  // namespace
}  // namespace pos
