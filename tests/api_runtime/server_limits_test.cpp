// The server against clients that connect and send nothing, send half a request, or come in
// greater numbers than the till has descriptors: each is dropped after its deadline and the till
// keeps answering. Deadlines are set to a few hundred milliseconds through the till's settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::EnvList;
using testing_support::TempStoreEnv;
using testing_support::TillProcess;

// Far beyond every injected deadline, so a passing test never waits this long.
constexpr int kSocketEventBudgetMs = 5000;

// A bare TCP client: connects and then sends only what a test tells it to.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void send_text(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }

  // Everything the server sends until it closes the connection; `closed` false when it was still
  // open after `budget_ms`.
  std::string read_until_closed(int budget_ms, bool& closed) {
    std::string received;
    closed = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return received;
      pollfd event{fd_, POLLIN, 0};
      if (::poll(&event, 1, static_cast<int>(left)) <= 0) return received;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed = true;
        return received;
      }
      received.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

struct SlowClientCase {
  const char* name;
  std::string first_request;  // a whole request answered first, or empty
  std::string stalled_bytes;  // sent, and then nothing more
  bool expects_408;
  // Long beside the others: the shorter header or body deadline of a kept-alive connection's next
  // request must still end it.
  const char* idle_timeout_ms = "300";
};

void PrintTo(const SlowClientCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kHealthRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class ServerDeadlineTest : public ::testing::TestWithParam<SlowClientCase> {};

TEST_P(ServerDeadlineTest, StalledClientIsDroppedAfterItsDeadline) {
  const SlowClientCase& c = GetParam();
  TempStoreEnv env;
  TillProcess till(env, {{"POS_API_HEADER_TIMEOUT_MS", "300"},
                         {"POS_API_BODY_TIMEOUT_MS", "300"},
                         {"POS_API_IDLE_TIMEOUT_MS", c.idle_timeout_ms}});
  ASSERT_TRUE(till.ready());
  RawClient client(till.port());
  ASSERT_TRUE(client.connected());
  if (!c.first_request.empty()) {
    client.send_text(c.first_request);
    // The answer arrives and the connection stays open for the next request.
    pollfd event{client.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&event, 1, kSocketEventBudgetMs), 1);
    char chunk[4096];
    std::string answer(chunk, static_cast<size_t>(std::max<ssize_t>(0, ::recv(client.fd(), chunk, sizeof chunk, 0))));
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  }
  if (!c.stalled_bytes.empty()) client.send_text(c.stalled_bytes);

  auto started = Clock::now();
  bool closed = false;
  std::string received = client.read_until_closed(kSocketEventBudgetMs, closed);
  EXPECT_TRUE(closed) << "the till still held the connection";
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(3000));
  if (c.expects_408) {
    EXPECT_EQ(received.rfind("HTTP/1.1 408", 0), 0u) << received;
    EXPECT_NE(received.find("Connection: close"), std::string::npos) << received;
  } else {
    EXPECT_EQ(received, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ServerDeadlineTest,
    ::testing::Values(
        SlowClientCase{"connects_and_sends_nothing", "", "", false},
        SlowClientCase{"half_a_header", "", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", true},
        SlowClientCase{"half_a_body", "",
                       "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"i",
                       true},
        SlowClientCase{"idle_after_a_request", kHealthRequest, "", false},
        SlowClientCase{"half_a_header_after_a_request", kHealthRequest,
                       "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", true, "60000"},
        SlowClientCase{"half_a_body_after_a_request", kHealthRequest,
                       "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"i",
                       true, "60000"}),
    [](const auto& info) { return std::string(info.param.name); });

// utime + stime of the process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold spaces; the fields after it are plain.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

size_t open_descriptors(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

// Clients that connect and send nothing, and which of them the till has closed so far.
class IdleCrowd {
 public:
  IdleCrowd(uint16_t port, int size) {
    for (int i = 0; i < size; ++i) clients_.push_back(std::make_unique<RawClient>(port));
    closed_.assign(clients_.size(), false);
  }

  bool all_connected() const {
    for (const auto& client : clients_) {
      if (!client->connected()) return false;
    }
    return true;
  }
  size_t size() const { return clients_.size(); }
  size_t closed_count() const { return closed_count_; }

  // Waits until at least `wanted` clients have been closed by the till (what they receive is
  // dropped); false when fewer were closed within `budget_ms`.
  bool wait_for_closes(size_t wanted, int budget_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
    while (closed_count_ < wanted) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      std::vector<pollfd> events;
      std::vector<size_t> owners;
      for (size_t i = 0; i < clients_.size(); ++i) {
        if (closed_[i]) continue;
        events.push_back({clients_[i]->fd(), POLLIN, 0});
        owners.push_back(i);
      }
      if (::poll(events.data(), events.size(), static_cast<int>(left)) <= 0) return false;
      for (size_t k = 0; k < events.size(); ++k) {
        if (events[k].revents == 0) continue;
        char chunk[4096];
        if (::recv(events[k].fd, chunk, sizeof chunk, 0) <= 0) {
          closed_[owners[k]] = true;
          ++closed_count_;
        }
      }
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::vector<bool> closed_;
  size_t closed_count_ = 0;
};

struct FloodCase {
  const char* name;
  const char* max_sessions;  // below the descriptor limit, or far above it
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class ServerFloodTest : public ::testing::TestWithParam<FloodCase> {};

// More idle clients than the till has descriptors: with a small session cap the extra ones are
// closed at once; with a large one the till runs out of descriptors and pauses accepting instead
// of spinning. Either way the idle clients go at their deadline and /health answers within a
// second, while the till spends little CPU.
TEST_P(ServerFloodTest, HealthAnswersWithinASecondAndTheTillStaysIdle) {
  constexpr rlim_t kDescriptorLimit = 64;
  constexpr int kIdleClients = 80;
  TempStoreEnv env;
  TillProcess till(env, {{"POS_API_HEADER_TIMEOUT_MS", "300"},
                         {"POS_API_IDLE_TIMEOUT_MS", "300"},
                         {"POS_API_MAX_SESSIONS", GetParam().max_sessions}});
  ASSERT_TRUE(till.ready());
  ASSERT_LT(open_descriptors(till.pid()), kDescriptorLimit - 16);
  rlimit limit{kDescriptorLimit, kDescriptorLimit};
  ASSERT_EQ(::prlimit(till.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  long ticks_before = cpu_ticks(till.pid());
  auto flood_started = Clock::now();
  IdleCrowd idle(till.port(), kIdleClients);
  ASSERT_TRUE(idle.all_connected());

  auto ask_health = [&] {
    RawClient health(till.port());
    if (!health.connected()) return std::string();
    health.send_text(std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    bool closed = false;
    return health.read_until_closed(kSocketEventBudgetMs, closed);
  };
  // Turned away while the idle clients fill the till, it asks again each time the till lets one
  // of them go.
  std::string answer = ask_health();
  while (answer.empty() && idle.wait_for_closes(idle.closed_count() + 1, kSocketEventBudgetMs)) {
    answer = ask_health();
  }
  auto answered_after = Clock::now() - flood_started;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_LT(answered_after, std::chrono::milliseconds(1000));

  // Every idle client is let go in the end.
  EXPECT_TRUE(idle.wait_for_closes(idle.size(), kSocketEventBudgetMs));
  long ticks_used = cpu_ticks(till.pid()) - ticks_before;
  double cpu_seconds = static_cast<double>(ticks_used) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  double wall_seconds = std::chrono::duration<double>(Clock::now() - flood_started).count();
  EXPECT_LT(cpu_seconds, 0.25 + 0.2 * wall_seconds) << "over " << wall_seconds << " s";
  EXPECT_TRUE(till.running());
}

// With the production deadlines nobody's time runs out within the second: the till, whose
// session cap follows its descriptor limit, lets the longest-waiting idle client go for each new
// connection, so /health is answered at its first try.
TEST(ServerDescriptorPressure, IdleClientsMakeRoomForANewConnection) {
  constexpr rlim_t kDescriptorLimit = 64;
  constexpr int kIdleClients = 80;
  TempStoreEnv env;
  TillProcess till(env);
  ASSERT_TRUE(till.ready());
  rlimit limit{kDescriptorLimit, kDescriptorLimit};
  ASSERT_EQ(::prlimit(till.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  auto flood_started = Clock::now();
  IdleCrowd idle(till.port(), kIdleClients);
  ASSERT_TRUE(idle.all_connected());
  RawClient health(till.port());
  ASSERT_TRUE(health.connected());
  health.send_text(std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  std::string answer = health.read_until_closed(kSocketEventBudgetMs, closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_LT(Clock::now() - flood_started, std::chrono::milliseconds(1000));
  EXPECT_TRUE(till.running());
}

INSTANTIATE_TEST_SUITE_P(Caps, ServerFloodTest,
                         ::testing::Values(FloodCase{"cap_below_the_descriptor_limit", "16"},
                                           FloodCase{"cap_above_the_descriptor_limit", "1000"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pos
