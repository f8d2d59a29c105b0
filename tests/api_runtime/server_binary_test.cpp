// The built till executable, started as a person would start it, on a free port and a temporary
// application data directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/api_runtime/server_test_client.h"

// POSIX leaves this declaration to the program; the constructor copies these entries for the
// child.
extern char** environ;

namespace pos {
namespace {

namespace fs = std::filesystem;

constexpr int kOutputTimeoutMs = 20'000;

// One child process and the read end of its standard output. The tests check started(), read
// lines, then call stop() for the exit status; a child that a failed assertion leaves behind is
// killed and reaped by the destructor.
class PosProcess {
 public:
  PosProcess(std::vector<std::string> args, const fs::path& app_dir) {
    int pipe_fds[2];
    // On failure the members keep their -1, so started() is false and the destructor has nothing
    // to release.
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added: the write end must become standard output
    // before both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

    std::string binary = POS_TEST_BINARY_DIR "/pos";
    // A developer's display must never open a window under the tests.
    args.insert(args.begin(), "--headless");
    // Inserted last so that it comes first: {"--version"} becomes binary, --headless, --version.
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited value is left out, so the child finds just the one entry appended below.
      if (std::string_view(*e).rfind("POS_APP_DATA_DIR=", 0) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("POS_APP_DATA_DIR=" + app_dir.string());
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, because a growing vector moves its
    // strings.
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // Only the read end stays open here. With the write end also open in this process, read()
    // would never report end of output after the child exits.
    out_fd_ = pipe_fds[0];
  }

  ~PosProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  bool started() const { return pid_ > 0; }

  // The next line of standard output; empty at end of output or after the time-out.
  std::string read_line() {
    // Buffered text is served first, since one read may bring several lines. Each poll gets the
    // full time-out again, and a last piece without a newline is not returned.
    for (;;) {
      if (size_t newline = pending_.find('\n'); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      pollfd fd{out_fd_, POLLIN, 0};
      if (::poll(&fd, 1, kOutputTimeoutMs) <= 0) return {};
      char chunk[4096];
      ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) return {};
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends `signal_number` and returns the exit status (-1 when it did not exit normally).
  int stop(int signal_number) {
    ::kill(pid_, signal_number);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Already reaped: the destructor must not signal or wait for this pid again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

class PosBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_dir_ = fs::temp_directory_path() / ("pos-binary-" + std::to_string(::getpid()));
    fs::remove_all(app_dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(app_dir_, ec);
  }
  fs::path app_dir_;
};

TEST_F(PosBinaryTest, VersionPrintsAndExits) {
  PosProcess pos({"--version"}, app_dir_);
  ASSERT_TRUE(pos.started());
  EXPECT_EQ(pos.read_line(), std::string("Quorvel POS ") + POS_APP_VERSION);
  // Signal 0 delivers nothing, so this only waits for the process to end by itself.
  EXPECT_EQ(pos.stop(0), 0);
}

TEST_F(PosBinaryTest, ServesHealthOnTheNextFreePortUntilSigterm) {
  uint16_t base = test::free_port_run(6);
  ASSERT_NE(base, 0);
  // With base 40000, ports 40000 and 40001 are held and the till must settle on 40002.
  test::PortHolder first(base);
  test::PortHolder second(static_cast<uint16_t>(base + 1));
  uint16_t expected = static_cast<uint16_t>(base + 2);

  PosProcess pos({"--port", std::to_string(base)}, app_dir_);
  ASSERT_TRUE(pos.started());
  EXPECT_EQ(pos.read_line(),
            "[native-api] starting embedded Native-only API at http://127.0.0.1:" + std::to_string(expected));

  test::TestConnection connection(expected);
  test::TestResponse health =
      connection.send("GET", "/health", {{"Host", "127.0.0.1:" + std::to_string(expected)}, {"Origin", "https://webshell.localhost"}});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok":true,"service":"quorvel-pos-api","runtime":"desktop-native"})");
  EXPECT_EQ(health.header("Access-Control-Allow-Origin"), "https://webshell.localhost");
  // Anything beyond the public routes needs a login.
  EXPECT_EQ(connection.send("GET", "/api/products").status, 401);

  EXPECT_EQ(connection.send("GET", "/health", {{"Host", "evil.test"}}).status, 403);
  // A till that is not onboarded works (and logs its API lines) in the onboarding scope's parent.
  bool refusal_logged = false;
  for (const std::string& line : test::read_log_lines(app_dir_)) {
    refusal_logged |= line.find("[api] rejected GET /health origin=None host=Some(\"evil.test\")") != std::string::npos;
  }
  EXPECT_TRUE(refusal_logged);

  EXPECT_EQ(pos.stop(SIGTERM), 0);
  // stop() leaves the pipe open, so output written before the exit can still be read.
  EXPECT_EQ(pos.read_line(), "[native-api] stopped on SIGTERM");
  EXPECT_TRUE(test::port_is_free(expected));
}

TEST_F(PosBinaryTest, SigintEndsItCleanlyToo) {
  uint16_t port = test::free_port_run(1);
  PosProcess pos({"--port", std::to_string(port)}, app_dir_);
  ASSERT_TRUE(pos.started());
  // Signalled before its handler is in place, the process would die of SIGINT and stop() would
  // return -1.
  ASSERT_NE(pos.read_line(), "");
  EXPECT_EQ(pos.stop(SIGINT), 0);
}

TEST_F(PosBinaryTest, BadPortIsRefused) {
  PosProcess pos({"--port", "70000"}, app_dir_);
  ASSERT_TRUE(pos.started());
  // 70000 is above 65535, the highest TCP port. Only standard output is piped, so a message on
  // standard error would not show here.
  EXPECT_EQ(pos.read_line(), "");
  EXPECT_EQ(pos.stop(0), 2);
}

}  // namespace
}  // namespace pos
