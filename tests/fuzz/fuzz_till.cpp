#include "tests/fuzz/fuzz_till.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_client.h"

extern char** environ;

namespace pos::fuzz {
namespace fs = std::filesystem;
namespace {

constexpr int kStartTimeoutMs = 20'000;
constexpr std::string_view kAnnouncement = "starting embedded Native-only API at http://127.0.0.1:";

// Settings of the caller's environment that would point the till at real folders or a real
// cloud; the till gets its own instead.
bool is_replaced_setting(std::string_view entry) {
  for (std::string_view prefix : {"POS_", "XDG_", "HOME=", "JWT_", "CLOUDFLARE_", "GOVERNANCE_"}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

void copy_folder(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace

FuzzTill::FuzzTill(fs::path root)
    : root_(std::move(root)),
      app_data_dir_(root_ / "app-data"),
      credential_dir_(root_ / "credentials"),
      home_dir_(root_ / "home") {
  fs::create_directories(app_data_dir_);
  fs::create_directories(credential_dir_);
  fs::create_directories(home_dir_);
}

FuzzTill::~FuzzTill() { stop(); }

bool FuzzTill::start() {
  stop();
  uint16_t wanted = testing_support::free_port_run(1);
  if (wanted == 0) return false;
  std::string binary = POS_TEST_BINARY_DIR "/pos";
  std::vector<std::string> args = {binary, "--port", std::to_string(wanted)};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!is_replaced_setting(*e)) env_text.emplace_back(*e);
  }
  env_text.push_back("POS_APP_DATA_DIR=" + app_data_dir_.string());
  env_text.push_back("POS_CREDENTIAL_DIR=" + credential_dir_.string());
  env_text.push_back("HOME=" + home_dir_.string());
  for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    env_text.push_back(std::string(xdg) + "=" + (home_dir_ / xdg).string());
  }
  // Traffic stays on loopback: any cloud call meets a closed port and fails as offline.
  env_text.push_back("POS_CLOUD_ORIGIN=http://127.0.0.1:9");
  env_text.push_back("POS_API_URL=http://127.0.0.1:9/api");

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  int err_fd = ::open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The till dies with the test, even when the test
    // crashes, so no orphan keeps a port or a pipe of the caller.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (err_fd >= 0) ::close(err_fd);
  ::close(pipe_fds[1]);
  int out_fd = pipe_fds[0];
  if (pid_ <= 0) {
    ::close(out_fd);
    pid_ = -1;
    return false;
  }

  // The till may have moved past a port taken meanwhile; its own announcement says where it is.
  std::string output;
  size_t at = std::string::npos;
  while ((at = output.find(kAnnouncement)) == std::string::npos || output.find('\n', at) == std::string::npos) {
    pollfd fd{out_fd, POLLIN, 0};
    if (::poll(&fd, 1, kStartTimeoutMs) <= 0) break;
    char chunk[4096];
    ssize_t n = ::read(out_fd, chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
  }
  // The till's later console lines are not needed; with the pipe closed they are dropped.
  ::close(out_fd);
  if (at == std::string::npos || output.find('\n', at) == std::string::npos) {
    stop();
    return false;
  }
  port_ = static_cast<uint16_t>(std::stoi(output.substr(at + kAnnouncement.size())));
  return true;
}

fs::path FuzzTill::stderr_path() const { return root_ / "till-stderr.txt"; }

std::string FuzzTill::stderr_tail(size_t bytes) const {
  std::ifstream in(stderr_path(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

void FuzzTill::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool FuzzTill::alive() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

void FuzzTill::save_folders(const fs::path& to) const {
  copy_folder(app_data_dir_, to / "app-data");
  copy_folder(credential_dir_, to / "credentials");
}

void FuzzTill::restore_folders(const fs::path& from) const {
  // The store key is filed under the application data folder's path, so the copies go back to
  // the very same paths.
  copy_folder(from / "app-data", app_data_dir_);
  copy_folder(from / "credentials", credential_dir_);
}

}  // namespace pos::fuzz
