#include "tests/support/till_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "tests/support/http_client.h"

extern char** environ;

namespace pos::testing_support {
namespace fs = std::filesystem;
namespace {

constexpr int kOutputTimeoutMs = 20'000;
constexpr std::string_view kAnnouncement = "starting embedded Native-only API at http://127.0.0.1:";

// The environment of this process with every folder the till could write to replaced.
std::vector<std::string> private_environment(const TempStoreEnv& env) {
  const fs::path home = env.root() / "home";
  const std::vector<std::pair<std::string, fs::path>> folders = {
      {"POS_APP_DATA_DIR", env.app_data_dir()},
      {"POS_CREDENTIAL_DIR", env.credential_dir()},
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_STATE_HOME", home / ".local" / "state"},
      {"XDG_RUNTIME_DIR", env.root() / "runtime"},
  };
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, folder] : folders) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, folder] : folders) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (name == "XDG_RUNTIME_DIR") fs::permissions(folder, fs::perms::owner_all, ignored);
    entries.push_back(name + "=" + folder.string());
  }
  return entries;
}

}  // namespace

TillProcess::TillProcess(std::vector<std::string> args, const TempStoreEnv& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

  std::string binary = POS_TEST_BINARY_DIR "/pos";
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = private_environment(env);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
}

TillProcess::~TillProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

bool TillProcess::read_more() {
  pollfd fd{out_fd_, POLLIN, 0};
  if (::poll(&fd, 1, kOutputTimeoutMs) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string TillProcess::read_line() {
  for (;;) {
    if (size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (!read_more()) return {};
  }
}

uint16_t TillProcess::wait_until_listening() {
  for (;;) {
    if (size_t at = pending_.find(kAnnouncement); at != std::string::npos) {
      if (size_t newline = pending_.find('\n', at); newline != std::string::npos) {
        int port = std::stoi(pending_.substr(at + kAnnouncement.size()));
        pending_.erase(0, newline + 1);
        return static_cast<uint16_t>(port);
      }
    }
    if (!read_more()) return 0;
  }
}

bool TillProcess::running() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

int TillProcess::stop(int signal_number) {
  ::kill(pid_, signal_number);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<TillProcess> start_till_on_free_port(const TempStoreEnv& env, uint16_t& port) {
  port = free_port_run(1);
  EXPECT_NE(port, 0);
  auto till = std::make_unique<TillProcess>(std::vector<std::string>{"--port", std::to_string(port)}, env);
  EXPECT_TRUE(till->started());
  port = till->wait_until_listening();
  EXPECT_NE(port, 0) << "the till did not announce its port";
  return till;
}

}  // namespace pos::testing_support
