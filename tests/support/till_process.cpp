#include "tests/support/till_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "core/api_runtime/json_fields.h"

extern char** environ;

namespace pos::testing_support {
namespace {
namespace fs = std::filesystem;

constexpr int kStartTimeoutMs = 20'000;

// Variables of the developer's shell that would steer the till: deployment settings, folders.
bool is_steering_variable(std::string_view entry) {
  for (std::string_view prefix : {"POS_", "JWT_", "CLOUDFLARE_", "CF_", "D1_", "GOVERNANCE_", "XDG_"}) {
    if (entry.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

TillProcess::TillProcess(const TempStoreEnv& env, const EnvList& extra_env) {
  std::string binary = POS_TEST_BINARY_DIR "/pos";
  uint16_t wanted = test::free_port_run(6);
  if (wanted == 0) return;
  std::vector<std::string> args = {binary, "--port", std::to_string(wanted)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!is_steering_variable(*e)) env_text.emplace_back(*e);
  }
  fs::path xdg = env.root() / "xdg";
  EnvList settings = {
      {"POS_APP_DATA_DIR", env.app_data_dir().string()},
      {"POS_CREDENTIAL_DIR", env.credential_dir().string()},
      {"XDG_CONFIG_HOME", (xdg / "config").string()},
      {"XDG_DATA_HOME", (xdg / "data").string()},
      {"XDG_CACHE_HOME", (xdg / "cache").string()},
      {"XDG_STATE_HOME", (xdg / "state").string()},
  };
  bool origin_given = false;
  for (const auto& entry : extra_env) origin_given |= entry.first == "POS_CLOUD_ORIGIN";
  if (!origin_given) settings.emplace_back("POS_CLOUD_ORIGIN", "off");
  settings.insert(settings.end(), extra_env.begin(), extra_env.end());
  for (const auto& [name, value] : settings) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
  if (pid_ > 0) port_ = wait_until_listening();
}

TillProcess::~TillProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

// The port the till announces (it may move past a busy one); 0 at end of output or after the
// time-out.
uint16_t TillProcess::wait_until_listening() {
  std::string output;
  const std::string announced = "starting embedded Native-only API at http://127.0.0.1:";
  size_t at = std::string::npos;
  while ((at = output.find(announced)) == std::string::npos ||
         output.find('\n', at) == std::string::npos) {
    pollfd fd{out_fd_, POLLIN, 0};
    if (::poll(&fd, 1, kStartTimeoutMs) <= 0) return 0;
    char chunk[4096];
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) return 0;
    output.append(chunk, static_cast<size_t>(n));
  }
  return static_cast<uint16_t>(std::stoi(output.substr(at + announced.size())));
}

test::TestResponse TillProcess::send(const std::string& method, const std::string& target,
                                     const std::string& body, const std::string& token) const {
  test::TestConnection connection(port_);
  test::HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                              {"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return connection.send(method, target, headers, body);
}

std::string publish_tenant(const TillProcess& till, int64_t industry) {
  Json body = {{"displayName", "Test Business"},
               {"industry", industry},
               {"ownerFullName", "Owner One"},
               {"ownerEmail", kTestOwnerEmail},
               {"ownerPassword", kTestOwnerPassword}};
  test::TestResponse published = till.send("POST", "/api/onboarding/publish", body.dump());
  EXPECT_EQ(published.status, 200u) << published.body;
  if (published.status != 200) return {};
  return Json::parse(published.body).value("tenantId", "");
}

std::string sign_in(const TillProcess& till, const std::string& email, const std::string& password) {
  Json body = {{"identifier", email}, {"password", password}};
  test::TestResponse login = till.send("POST", "/api/auth/login", body.dump());
  EXPECT_EQ(login.status, 200u) << login.body;
  if (login.status != 200) return {};
  return Json::parse(login.body).value("accessToken", "");
}

std::string create_user(const TillProcess& till, const std::string& token, const std::string& email,
                        int64_t role, const std::string& password) {
  Json body = {{"email", email}, {"role", role}, {"password", password}, {"firstName", "Test"}};
  test::TestResponse created = till.send("POST", "/api/users", body.dump(), token);
  EXPECT_EQ(created.status, 201u) << created.body;
  if (created.status != 201) return {};
  return Json::parse(created.body).value("id", "");
}

}  // namespace pos::testing_support
