#include "tests/support/till_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace pos::testing_support {
namespace fs = std::filesystem;

namespace {

// Variables the till reads for its folders; the test's own values replace whatever the runner has.
constexpr std::string_view kFolderVariables[] = {
    "POS_APP_DATA_DIR=", "POS_CREDENTIAL_DIR=", "XDG_CONFIG_HOME=",
    "XDG_DATA_HOME=",    "XDG_CACHE_HOME=",     "XDG_STATE_HOME="};

bool is_folder_variable(std::string_view entry) {
  for (std::string_view name : kFolderVariables) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

}  // namespace

TillProcess::TillProcess(uint16_t port, const fs::path& app_dir, const fs::path& credential_dir,
                         const std::vector<std::string>& extra_env) {
  std::string binary = POS_TEST_BINARY_DIR "/pos";
  std::vector<std::string> args = {binary, "--port", std::to_string(port)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!is_folder_variable(*e)) env_text.emplace_back(*e);
  }
  const fs::path xdg = app_dir.parent_path() / "xdg";
  env_text.push_back("POS_APP_DATA_DIR=" + app_dir.string());
  env_text.push_back("POS_CREDENTIAL_DIR=" + credential_dir.string());
  env_text.push_back("XDG_CONFIG_HOME=" + (xdg / "config").string());
  env_text.push_back("XDG_DATA_HOME=" + (xdg / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (xdg / "cache").string());
  env_text.push_back("XDG_STATE_HOME=" + (xdg / "state").string());
  for (const std::string& entry : extra_env) env_text.push_back(entry);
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
}

TillProcess::~TillProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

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

}  // namespace pos::testing_support
