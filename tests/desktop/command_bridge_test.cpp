// The application commands through desktop_invoke_handler with a recording responder: the table's
// names and argument checks, the shell's own bodies, the placeholders and the health check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "desktop/command_bridge.h"
#include "desktop/desktop_setup.h"
#include "desktop/till_routes.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one command call came to. The outcome stays empty when no command took the name, which
// keeps "not handled" apart from "handled and failed".
struct Reply {
  bool handled = false;
  std::optional<Result<Json>> outcome;
  bool ok() const { return outcome && static_cast<bool>(*outcome); }
  // Empty for a success and for an unhandled call alike, so tests that expect a failure look for
  // text in it.
  std::string error() const { return outcome && !static_cast<bool>(*outcome) ? outcome->error().message : ""; }
};

// Runs async commands on a thread of their own and waits for every reply.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // The threads are detached; call() waits for the reply through a future instead of joining
    // them.
    bridge_.spawn_blocking = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
    bridge_.hardware.app_data_dir = env_.app_data_dir();
    // Short, so that the health check against a server that never answers ends quickly.
    bridge_.health_time_limit = 300ms;
    fs::create_directories(env_.app_data_dir());
  }

  // Sends one command through the handler and blocks until its reply arrives, whichever thread
  // gives it. The promise is shared with the callback, and a second reply to the same call would
  // make set_value throw.
  Reply call(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    webshell::CommandCall call{name, std::move(args), "main",
                               webshell::Responder(name, [promise](Result<Json> r) { promise->set_value(std::move(r)); })};
    Reply reply;
    reply.handled = desktop_invoke_handler(bridge_, call);
    call.reply = webshell::Responder();  // the handler and its task hold the only copies
    // Read only when handled: for an unknown name nobody would fulfil the promise, and get() could
    // wait for ever.
    if (reply.handled) reply.outcome = future.get();
    return reply;
  }

  // Joins the text of every file in the logs folder, whatever its date. The folder has to exist,
  // or the directory iterator throws.
  std::string todays_log() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(env_.app_data_dir() / "logs")) all += testing_support::read_whole_file(entry.path());
    return all;
  }

  // Declared before the bridge, which takes its data folder from it, and therefore destroyed after
  // it.
  testing_support::TempStoreEnv env_;
  CommandBridge bridge_;
};

TEST_F(BridgeTest, TableHasTheTwentySevenNamesAndComparesExactly) {
  EXPECT_EQ(desktop_command_names().size(), 27u);
  // Names are compared as they stand: other letter case or a trailing space makes a different,
  // unknown command.
  Reply upper = call("GET_API_PORT");
  EXPECT_FALSE(upper.handled);
  EXPECT_FALSE(call("get_api_port ").handled);
  EXPECT_TRUE(call("get_api_port").handled);
}

TEST_F(BridgeTest, ArgumentErrorsNameTheCommandAndTheKeyAndTheBodyDoesNotRun) {
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  // 256 and -1 lie just outside the range of a byte. For "req" and "draft" the argument is present
  // but its content does not fit, and the error still has to name the outer argument.
  const Case cases[] = {
      {"desktop_debug_log", {{"message", 42}}, "message"},
      {"print_receipt", {{"bytes", {256}}}, "bytes"},
      {"print_receipt", {{"bytes", {-1}}}, "bytes"},
      {"print_receipt", {{"bytes", "x"}}, "bytes"},
      {"save_hardware_config", Json::object(), "config"},
      {"onboarding_remove_draft_store", Json::object(), "storeId"},
      {"onboarding_add_draft_terminal", {{"storeId", "s"}, {"req", {{"title", "x"}}}}, "req"},
      {"onboarding_save_local_draft", {{"draft", {{"stores", {{{"id", "s"}}}}}}}, "draft"},
      {"onboarding_publish", {{"apiUrlParam", "u"}, {"businessName", 3}}, "businessName"},
      {"check_api_health", Json::object(), "apiUrl"},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.command, c.args);
    ASSERT_TRUE(reply.handled) << c.command;
    // The backquotes are part of the search, so the key must appear as a quoted name and not
    // merely inside a longer word.
    EXPECT_NE(reply.error().find(std::string("`") + c.key + "`"), std::string::npos) << c.command << ": " << reply.error();
    EXPECT_NE(reply.error().find(std::string("`") + c.command + "`"), std::string::npos) << reply.error();
  }
  // Nothing printed (no print server in this handle) and nothing saved.
  EXPECT_FALSE(fs::exists(env_.app_data_dir() / "hardware_config.json"));
}

TEST_F(BridgeTest, TenantListTakesAnAbsentOrNullSearch) {
  // Nothing listens on port 1: the body runs and fails on the network, not on its arguments.
  for (Json args : {Json{{"apiUrlParam", "http://127.0.0.1:1"}}, Json{{"apiUrlParam", "http://127.0.0.1:1"}, {"search", nullptr}}}) {
    Reply reply = call("onboarding_list_tenants", args);
    ASSERT_TRUE(reply.handled);
    EXPECT_FALSE(reply.ok());
    // The call fails either way, so the wording decides: without "invalid args" the arguments were
    // accepted and the body ran.
    EXPECT_EQ(reply.error().find("invalid args"), std::string::npos) << args.dump() << ": " << reply.error();
  }
  // Optional does not mean unchecked: a number is refused as an argument error.
  Reply refused = call("onboarding_list_tenants", {{"apiUrlParam", "http://127.0.0.1:1"}, {"search", 3}});
  EXPECT_NE(refused.error().find("`search`"), std::string::npos) << refused.error();
}

TEST_F(BridgeTest, DebugLogWritesAnAppLineAndAnswersNull) {
  Reply reply = call("desktop_debug_log", {{"message", "hi"}});
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply.outcome->value().is_null());
  // The newline is part of the search, so nothing may follow the message on its line.
  EXPECT_NE(todays_log().find("[INFO] [app] hi\n"), std::string::npos);
}

TEST_F(BridgeTest, StageUpdateAnswersNullWhileTheBuildHasNoUpdateKey) {
  Reply staged = call("desktop_stage_update");
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_TRUE(staged.outcome->value().is_null());
}

TEST_F(BridgeTest, IndustryCodeAnswersWhatStartUpFoundWithUnsetAsRetail) {
  // A fresh till: no active-industry.txt.
  prepare_active_industry(env_.app_data_dir());
  // With no file, start-up settles on 0, which is a different state from "unset", checked at the
  // end of this test.
  EXPECT_EQ(call("get_industry_code").outcome->value(), 0);
  // The file the start-up reads; a code outside 1..7 counts as 0.
  for (auto [stored, answered] : {std::pair{"2", 2}, {"9", 0}}) {
    testing_support::write_whole_file(env_.app_data_dir() / "active-industry.txt", stored);
    prepare_active_industry(env_.app_data_dir());
    EXPECT_EQ(call("get_industry_code").outcome->value(), answered) << stored;
  }
  // This sets state outside the bridge, which the command then reads. Unset answers 1, while a
  // missing or invalid file answered 0 above.
  set_active_industry_code(kIndustryUnset);
  EXPECT_EQ(call("get_industry_code").outcome->value(), 1);
}

// A listening socket that never accepts: the client connects and then waits for ever.
struct SilentServer {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  SilentServer() {
    // The zeroed address leaves the port at 0, so the system picks a free one; getsockname then
    // reads it back and ntohs puts it in host byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Listening is enough for a client to connect, since the system completes the handshake
    // without accept.
    listen(fd, 4);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd); }
};

// Answers one request per connection with `status`, remembering the request line.
struct StubServer : SilentServer {
  std::atomic<bool> stop{false};
  // Written by the server thread, so a test has to join that thread before reading it.
  std::string first_line;
  std::thread thread;
  explicit StubServer(int status) {
    // The base class has already bound the socket and started listening, so a client may connect
    // before this thread reaches accept.
    thread = std::thread([this, status] {
      int client = accept(fd, nullptr, nullptr);
      if (client < 0) return;
      char buffer[2048];
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      std::string request(buffer, n > 0 ? size_t(n) : 0);
      first_line = request.substr(0, request.find("\r\n"));
      // The zero length and the announced close tell the client that the reply is complete and no
      // body follows.
      std::string answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(client, answer.data(), answer.size(), 0);
      close(client);
    });
  }
  // Runs before the base class closes the socket. The thread waits in accept until a client comes,
  // so each stub needs one connection or this join does not return.
  ~StubServer() { thread.join(); }
};

TEST_F(BridgeTest, HealthCheckTrimsSlashesAndAnswersTrueOnlyFor2xx) {
  {
    StubServer stub(200);
    // Three trailing slashes; the request line checked below shows that none is left before
    // /health.
    Reply reply = call("check_api_health", {{"apiUrl", "http://127.0.0.1:" + std::to_string(stub.port) + "///"}});
    EXPECT_EQ(reply.outcome->value(), true);
    // Joining makes it certain that the request line has been written. The empty thread put in its
    // place gives the destructor something to join, as joining a finished and already joined
    // thread throws.
    stub.thread.join();
    stub.thread = std::thread([] {});
    EXPECT_EQ(stub.first_line, "GET /health HTTP/1.1");
  }
  {
    StubServer stub(503);
    EXPECT_EQ(call("check_api_health", {{"apiUrl", "http://127.0.0.1:" + std::to_string(stub.port)}}).outcome->value(),
              false);
  }
  SilentServer silent;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("check_api_health", {{"apiUrl", "http://127.0.0.1:" + std::to_string(silent.port)}}).outcome->value(),
            false);
  // Far above the 300 ms limit, to leave room for a slow machine, yet it still fails if the check
  // waits without end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // ended by the injected limit
  // An address without a scheme answers false like an unreachable server, not with an error, and
  // the attempt is still logged.
  EXPECT_EQ(call("check_api_health", {{"apiUrl", "127.0.0.1:1"}}).outcome->value(), false);
  EXPECT_NE(todays_log().find("[INFO] [command] check_api_health url=127.0.0.1:1"), std::string::npos);
}

TEST_F(BridgeTest, ApiPortIsTheBoundOneAfterAFallback) {
  // No server is running yet, and 0 stands for that.
  EXPECT_EQ(call("get_api_port").outcome->value(), 0);
  // Two free ports in a row, below the range the system hands out, so that nothing else takes the
  // second while the first is held.
  uint16_t preferred = testing_support::free_port_run(2);
  // 0 would mean that no pair of free ports was found.
  ASSERT_NE(preferred, 0);
  // Occupies the preferred port until the test ends, which forces the server on to the next one.
  testing_support::PortHolder held(preferred);
  ASSERT_TRUE(start_local_api(preferred, 1, registered_route_prefixes(), [](const std::string&) {},
                              dispatch_through(make_till_dispatcher())));
  EXPECT_EQ(call("get_api_port").outcome->value(), preferred + 1);
  // Stops the server started above, so it does not keep running into later tests.
  stop_local_api();
}

}  // namespace
}  // namespace pos
