/*
 * Runs the till executable as a child process and talks to it over loopback HTTP. spawn gives it a
 * private environment and a pipe for its standard output; wait_until_listening reads the port from
 * that pipe, and TillProcess::send needs that port. Once the port is known, drain_output hands the
 * pipe to a thread, after which no line can be read any more. OnboardedTill goes through all of
 * this and then publishes a tenant and signs its owner in.
 */
#include "tests/support/till_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"

extern char** environ;

namespace pos::testing_support {
namespace fs = std::filesystem;
namespace {

// Limits a single wait in read_more, not a whole start: a till that keeps printing other lines
// gets a new 20 seconds each time.
constexpr int kOutputTimeoutMs = 20'000;
// The port digits follow directly, so this has to match the till's own wording exactly.
constexpr std::string_view kAnnouncement = "starting embedded Native-only API at http://127.0.0.1:";

// Variables of the test runner's shell that would steer the till: deployment settings and folders.
bool is_steering_variable(std::string_view entry) {
  // "HOME=" carries its equals sign so that only that variable matches; the others are prefixes of
  // whole families.
  for (std::string_view prefix :
       {"POS_", "JWT_", "CLOUDFLARE_", "CF_", "D1_", "GOVERNANCE_", "FBR_", "XDG_", "HOME="}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

// The environment of this process without the steering variables, every folder the till could
// write to placed under `env`, the cloud switched off unless `extra_env` says otherwise.
std::vector<std::string> private_environment(const TempStoreEnv& env, const EnvList& extra_env,
                                             NoWindow no_window) {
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
    if (is_steering_variable(*e)) continue;
    std::string_view entry = *e;
    // Without a display variable the till has no desktop to open a window on, even though spawn
    // passes no headless option in this mode.
    if (no_window == NoWindow::no_display && (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY="))) {
      continue;
    }
    entries.emplace_back(entry);
  }
  for (const auto& [name, folder] : folders) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // The XDG rules want the runtime folder open to its owner alone.
    if (name == "XDG_RUNTIME_DIR") fs::permissions(folder, fs::perms::owner_all, ignored);
    entries.push_back(name + "=" + folder.string());
  }
  // Nothing a started till sends to its cloud leaves the machine: the cloud addresses and the
  // governance database's point at a loopback port nothing listens on unless the test names its own.
  // A run of two is drawn apart from the single ports tills are started on (free_port_run repeats
  // its draw for one count), so the till never finds its own API standing in for the cloud.
  const std::string closed_cloud = "http://127.0.0.1:" + std::to_string(free_port_run(2));
  for (const char* name : {"POS_CLOUD_ORIGIN", "POS_API_URL", "CLOUDFLARE_API_BASE_URL"}) {
    // A name the test gives itself is left out here, so that the environment does not list it
    // twice.
    bool given = std::any_of(extra_env.begin(), extra_env.end(), [&](const auto& entry) { return entry.first == name; });
    if (!given) entries.push_back(std::string(name) + "=" + closed_cloud);
  }
  // No till of a test announces itself by multicast DNS unless the test puts it on a link of its own.
  const bool interfaces_given = std::any_of(extra_env.begin(), extra_env.end(),
                                            [](const auto& entry) { return entry.first == "POS_LAN_MDNS_INTERFACES"; });
  if (!interfaces_given) entries.push_back("POS_LAN_MDNS_INTERFACES=none");
  for (const auto& [name, value] : extra_env) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

// Only starts the process. The caller reads the output itself and has to call wait_until_listening
// before send.
TillProcess::TillProcess(std::vector<std::string> args, const TempStoreEnv& env,
                         const EnvList& extra_env, NoWindow no_window) {
  spawn(std::move(args), env, extra_env, no_window);
}

TillProcess::TillProcess(uint16_t port, const TempStoreEnv& env, const EnvList& extra_env) {
  spawn({"--port", std::to_string(port)}, env, extra_env);
}

// Returns with the till listening and its output drained. When no ports are free nothing is
// started, and when no announcement comes the output is left undrained.
TillProcess::TillProcess(const TempStoreEnv& env, const EnvList& extra_env) {
  uint16_t wanted = free_port_run(6);
  if (wanted == 0) return;
  spawn({"--port", std::to_string(wanted)}, env, extra_env);
  if (pid_ > 0 && wait_until_listening() != 0) drain_output();
}

// As above, but the till is run through `launcher`, which must be stored before spawn because
// spawn builds the command line from it.
TillProcess::TillProcess(const TempStoreEnv& env, const EnvList& extra_env, std::vector<std::string> launcher)
    : launcher_(std::move(launcher)) {
  uint16_t wanted = free_port_run(6);
  if (wanted == 0) return;
  spawn({"--port", std::to_string(wanted)}, env, extra_env);
  if (pid_ > 0 && wait_until_listening() != 0) drain_output();
}

void TillProcess::spawn(std::vector<std::string> args, const TempStoreEnv& env,
                        const EnvList& extra_env, NoWindow no_window) {
  // POS_TILL_BINARY names another build of the till (the bench's --pos); the tests use this build's.
  const char* chosen = std::getenv("POS_TILL_BINARY");
  // An empty variable counts as unset.
  std::string binary = chosen != nullptr && *chosen != '\0' ? chosen : POS_TEST_BINARY_DIR "/pos";
  // A developer's display must never open a window under the tests.
  if (no_window == NoWindow::headless_option) args.insert(args.begin(), "--headless");
  // Each insertion goes to the front, so they run in reverse: "--port 5000" ends up as the
  // launcher's words, the binary, "--headless", "--port 5000".
  args.insert(args.begin(), binary);
  args.insert(args.begin(), launcher_.begin(), launcher_.end());
  // Holds pointers into the strings of `args`, which must not change until the process is spawned;
  // the same goes for `envp` and `env_text`.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = private_environment(env, extra_env, no_window);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate has to be made before the original write end is closed in the child. Standard
  // error is not redirected.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  // A launcher is looked up on the PATH, while the till's own path is used as it stands.
  const int spawned = launcher_.empty()
                          ? posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data())
                          : posix_spawnp(&pid_, launcher_.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  // The pid is unspecified after a failed spawn; -1 keeps the other methods from signalling or
  // waiting for a stranger.
  if (spawned != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent has given up its write end by now, so reads here can reach the end of output once
  // the child is gone.
  out_fd_ = pipe_fds[0];
}

TillProcess::~TillProcess() {
  // stop() and running() set the pid to -1 once the child is reaped, so a number the system may
  // have given to another process is not signalled here.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The child is gone, so its end of the pipe is closed and the drain sees the end of output.
  if (drain_.joinable()) drain_.join();
  // Closed only after the join, because the drain thread reads this same descriptor.
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Adds what the pipe has to `pending_`. False stands for a timeout, the end of output or an error
// alike, and callers take it as no more output.
bool TillProcess::read_more() {
  pollfd fd{out_fd_, POLLIN, 0};
  if (::poll(&fd, 1, kOutputTimeoutMs) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Returns one line without its newline and keeps the rest: "ab\ncd" gives "ab" and leaves "cd"
// pending. An empty result can be an empty line or the end of output.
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
      // The line must be complete before the port is read, or a chunk that ends in "80" of "8080"
      // would give port 80.
      if (size_t newline = pending_.find('\n', at); newline != std::string::npos) {
        int port = std::stoi(pending_.substr(at + kAnnouncement.size()));
        // Drops everything up to and including the announcement, so read_line goes on with the
        // line after it.
        pending_.erase(0, newline + 1);
        port_ = static_cast<uint16_t>(port);
        return port_;
      }
    }
    if (!read_more()) return 0;
  }
}

void TillProcess::drain_output() {
  // A second drain would compete for the same pipe, so repeated calls do nothing.
  if (drain_.joinable() || out_fd_ < 0) return;
  pending_.clear();
  // Output nobody reads would fill the pipe and block the till in a write. The thread gets the
  // descriptor by value and uses no member.
  drain_ = std::thread([fd = out_fd_] {
    char chunk[4096];
    while (::read(fd, chunk, sizeof chunk) > 0) {
    }
  });
}

bool TillProcess::running() {
  if (pid_ <= 0) return false;
  // waitpid gives 0 while the child lives. Otherwise this call has reaped it, so the pid is given
  // up and a later stop() returns -1 instead of the exit code.
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

int TillProcess::stop(int signal_number) {
  // kill(-1) would signal every process of the user.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal_number);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A till that exits with 3 gives 3; one that a signal killed has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestResponse TillProcess::send(const std::string& method, const std::string& target,
                               const std::string& body, const std::string& token) const {
  return send_to_till(port_, method, target, body, token);
}

// `port` first holds the wanted port and ends as the announced one, 0 when none came. The
// expectations do not stop the test, so the caller should check the port before using the till;
// its output is not drained yet.
std::unique_ptr<TillProcess> start_till_on_free_port(const TempStoreEnv& env, uint16_t& port) {
  port = free_port_run(1);
  EXPECT_NE(port, 0);
  auto till = std::make_unique<TillProcess>(port, env);
  EXPECT_TRUE(till->started());
  port = till->wait_until_listening();
  EXPECT_NE(port, 0) << "the till did not announce its port";
  return till;
}

TestResponse send_to_till(uint16_t port, const std::string& method, const std::string& target,
                          const std::string& body, const std::string& token) {
  // Each call opens a connection of its own, so no state carries over between requests.
  TestConnection connection(port);
  HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port)},
                        {"Content-Type", "application/json"}};
  // An empty token means an anonymous request, as publishing and signing in need.
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return connection.send(method, target, headers, body);
}

// Creates the business and its owner, and returns the tenant id, or an empty string after
// recording a failure.
std::string publish_till(uint16_t port, int industry) {
  Json request = {{"displayName", "Test Shop"},
                  {"industry", industry},
                  {"ownerFullName", "Owner One"},
                  {"ownerEmail", kTestOwnerEmail},
                  {"ownerPassword", kTestOwnerPassword}};
  TestResponse published = send_to_till(port, "POST", "/api/onboarding/publish", request.dump());
  if (published.status != 200) {
    ADD_FAILURE() << "publish answered " << published.status << ": " << published.body;
    return {};
  }
  Json status = Json::parse(published.body, nullptr, false);
  // Parsing without exceptions gives a non-object for broken JSON, so this one test covers that
  // and a missing or non-text id. The object check must come first because value() throws on
  // anything else.
  if (!status.is_object() || !status.value("tenantId", Json()).is_string()) {
    ADD_FAILURE() << "publish answered no tenant: " << published.body;
    return {};
  }
  return status["tenantId"].get<std::string>();
}

// Uses the owner's credentials that publish_till registered, so a tenant must have been published
// before.
std::string sign_in_owner(uint16_t port) {
  Json request = {{"identifier", kTestOwnerEmail}, {"password", kTestOwnerPassword}};
  TestResponse login = send_to_till(port, "POST", "/api/auth/login", request.dump());
  Json session = Json::parse(login.body, nullptr, false);
  if (login.status != 200 || !session.is_object() ||
      !session.value("accessToken", Json()).is_string()) {
    ADD_FAILURE() << "login answered " << login.status << ": " << login.body;
    return {};
  }
  return session["accessToken"].get<std::string>();
}

OnboardedTill::OnboardedTill(int industry) { start(industry); }

OnboardedTill::OnboardedTill(int industry, const std::filesystem::path& parent) : env_(parent) {
  start(industry);
}

// Each step needs the one before it. A failure is recorded and ends the start early, leaving the
// owner token empty.
void OnboardedTill::start(int industry) {
  uint16_t port = free_port_run(1);
  if (port == 0) {
    ADD_FAILURE() << "no free loopback port";
    return;
  }
  process_ = std::make_unique<TillProcess>(port, env_);
  if (!process_->started()) {
    ADD_FAILURE() << "the till executable did not start";
    return;
  }
  port_ = process_->wait_until_listening();
  if (port_ == 0) {
    ADD_FAILURE() << "the till announced no port";
    return;
  }
  // Done before the first request, so that what the till prints while answering cannot fill the
  // pipe.
  process_->drain_output();
  try {
    tenant_id_ = publish_till(port_, industry);
    if (tenant_id_.empty()) return;
    // The store folder carries the tenant's id, so it is known only after publishing.
    scope_dir_ = env_.app_data_dir() / industry_folder_name(industry) / tenant_id_;
    owner_token_ = sign_in_owner(port_);
  } catch (const std::exception& failure) {
    ADD_FAILURE() << "the till did not answer: " << failure.what();
    owner_token_.clear();
  }
}

TestResponse OnboardedTill::send(const std::string& method, const std::string& target,
                                 const std::string& body) const {
  return send_to_till(port_, method, target, body, owner_token_);
}

// Like publish_till but for a TillProcess whose port is already known. A 200 answer that is not
// JSON throws here instead of being recorded as a failure.
std::string publish_tenant(const TillProcess& till, int64_t industry) {
  Json body = {{"displayName", "Test Business"},
               {"industry", industry},
               {"ownerFullName", "Owner One"},
               {"ownerEmail", kTestOwnerEmail},
               {"ownerPassword", kTestOwnerPassword}};
  TestResponse published = till.send("POST", "/api/onboarding/publish", body.dump());
  EXPECT_EQ(published.status, 200u) << published.body;
  if (published.status != 200) return {};
  return Json::parse(published.body).value("tenantId", "");
}

// Signs in any user, not just the owner, and returns the access token, or an empty string when the
// login is refused.
std::string sign_in(const TillProcess& till, const std::string& email, const std::string& password) {
  Json body = {{"identifier", email}, {"password", password}};
  TestResponse login = till.send("POST", "/api/auth/login", body.dump());
  EXPECT_EQ(login.status, 200u) << login.body;
  if (login.status != 200) return {};
  return Json::parse(login.body).value("accessToken", "");
}

// `token` must belong to a user the till lets create others. Returns the new user's id, or an
// empty string on any status but 201.
std::string create_user(const TillProcess& till, const std::string& token, const std::string& email,
                        int64_t role, const std::string& password) {
  Json body = {{"email", email}, {"role", role}, {"password", password}, {"firstName", "Test"}};
  TestResponse created = till.send("POST", "/api/users", body.dump(), token);
  EXPECT_EQ(created.status, 201u) << created.body;
  if (created.status != 201) return {};
  return Json::parse(created.body).value("id", "");
}

// A body that is not JSON gives a discarded value rather than an exception.
Json json_of(const TestResponse& response) { return Json::parse(response.body, nullptr, false); }

// Queries the store in the till's scope folder directly, past its API. A failed query is recorded
// and gives an empty array, so callers can still loop over the result.
Json store_rows(const OnboardedTill& till, const std::string& sql, const std::vector<std::string>& params) {
  auto read = query_rows_json(till.scope_dir(), sql, params);
  EXPECT_TRUE(read.ok()) << sql << ": " << (read.ok() ? "" : read.error().message);
  return read.ok() ? Json(*read) : Json::array();
}

}  // namespace pos::testing_support
