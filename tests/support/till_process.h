#pragma once
// The built till executable, started as a person would start it, in a private folder tree: its
// data folder, credential folder, HOME and XDG_* folders always point into that tree, so no run
// touches the developer's home. Tests that drive it over HTTP also find here the steps that
// publish it for an industry through its own onboarding route and sign the owner in.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// How a started till is kept from opening a window on a developer's display: the --headless option
// (every launcher's default), or an environment without DISPLAY and WAYLAND_DISPLAY, so that the
// till finds no display of its own accord.
enum class NoWindow { headless_option, no_display };

// The child's environment is the test's own without the variables that would steer the till
// (POS_*, JWT_*, the cloud database names, XDG_*), with POS_APP_DATA_DIR and POS_CREDENTIAL_DIR set
// to `env`'s folders, HOME and XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR set to folders under env.root(), POS_CLOUD_ORIGIN, POS_API_URL and
// CLOUDFLARE_API_BASE_URL each an http address on a closed 127.0.0.1 port (no traffic leaves the
// machine) unless `extra_env` names it, POS_LAN_MDNS_INTERFACES "none" unless `extra_env` names it
// (no till announces itself on the machine's own network), and then `extra_env`. A test that passes POS_CLOUD_ORIGIN "off" keeps it. Stopped with SIGTERM when the
// object goes.
class TillProcess {
 public:
  // Starts build/pos with `args` (without the program name).
  TillProcess(std::vector<std::string> args, const TempStoreEnv& env, const EnvList& extra_env = {},
              NoWindow no_window = NoWindow::headless_option);
  // `pos --port <port>`; call wait_until_listening() once.
  TillProcess(uint16_t port, const TempStoreEnv& env, const EnvList& extra_env = {});
  // Starts on a free loopback port, waits for the till's announcement and keeps its output
  // drained: ready() tells.
  explicit TillProcess(const TempStoreEnv& env, const EnvList& extra_env = {});
  // The same, started through `launcher` (such as {"ip", "netns", "exec", "<name>"}), which must
  // end by executing the till in its own process, so that pid() stays the till's.
  TillProcess(const TempStoreEnv& env, const EnvList& extra_env, std::vector<std::string> launcher);
  ~TillProcess();
  TillProcess(const TillProcess&) = delete;
  TillProcess& operator=(const TillProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The child's process id (for resource limits and CPU readings); -1 when not running.
  pid_t pid() const { return pid_; }
  // False once the till has ended on its own (a crash) or was stopped.
  bool running();

  // The next line of standard output; empty at end of output or after the time-out.
  std::string read_line();

  // Reads standard output up to the till's announcement of its port (it may move past a busy
  // one) and returns that port; 0 at end of output or after the time-out.
  uint16_t wait_until_listening();

  // From now on reads and drops the till's output in the background, so a full pipe never stalls
  // a till that serves many requests. read_line() is of no use afterwards.
  void drain_output();

  // Sends `signal_number` and returns the exit status (-1 when it did not exit normally or had
  // already ended).
  int stop(int signal_number);

  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // One request with the bearer token when given.
  TestResponse send(const std::string& method, const std::string& target,
                    const std::string& body = {}, const std::string& token = {}) const;

 private:
  void spawn(std::vector<std::string> args, const TempStoreEnv& env, const EnvList& extra_env,
             NoWindow no_window = NoWindow::headless_option);
  // Appends the next chunk of standard output to pending_; false at end or after the time-out.
  bool read_more();

  std::vector<std::string> launcher_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  uint16_t port_ = 0;
  std::string pending_;
  std::thread drain_;
};

// The till on a free loopback port, announced and listening: a test fails when it is not.
std::unique_ptr<TillProcess> start_till_on_free_port(const TempStoreEnv& env, uint16_t& port);

// One request to the till: Host and JSON content type set, the bearer token when given.
TestResponse send_to_till(uint16_t port, const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string& token = {});

inline constexpr const char* kTestOwnerEmail = "owner@till.test";
inline constexpr const char* kTestOwnerPassword = "owner-secret-1";

// Publishes a fresh till for `industry` with the owner above; the new tenant's id, or empty text
// after failing the test.
std::string publish_till(uint16_t port, int industry);
// Logs the owner in; the access token, or empty text after failing the test.
std::string sign_in_owner(uint16_t port);

// The same steps on a started till: publish with the test owner, any login (which becomes the
// till's session), a user made through POST /api/users; empty text after failing the test.
std::string publish_tenant(const TillProcess& till, int64_t industry);
std::string sign_in(const TillProcess& till, const std::string& email, const std::string& password);
std::string create_user(const TillProcess& till, const std::string& token, const std::string& email,
                        int64_t role, const std::string& password);

// A till of one industry, started on a free port, published and with the owner signed in.
// Check ready() (ASSERT_TRUE) before use.
class OnboardedTill {
 public:
  explicit OnboardedTill(int industry = 1);
  // Its folders under `parent` (a file system the test chose).
  OnboardedTill(int industry, const std::filesystem::path& parent);

  bool ready() const { return !owner_token_.empty(); }
  uint16_t port() const { return port_; }
  const std::string& tenant_id() const { return tenant_id_; }
  const std::string& owner_token() const { return owner_token_; }
  // The published tenant's store folder, for direct reads and seeds (execute_sql, query_rows_json).
  const std::filesystem::path& scope_dir() const { return scope_dir_; }
  const TempStoreEnv& env() const { return env_; }

  // A request with the owner's token.
  TestResponse send(const std::string& method, const std::string& target,
                    const std::string& body = {}) const;

 private:
  void start(int industry);

  TempStoreEnv env_;
  std::unique_ptr<TillProcess> process_;
  uint16_t port_ = 0;
  std::string tenant_id_;
  std::string owner_token_;
  std::filesystem::path scope_dir_;
};

// An answer's body as JSON; a body that is not JSON reads as discarded (`is_discarded()`).
Json json_of(const TestResponse& response);
// The rows `sql` (with its bound `params`) reads from the till's store, as a JSON array; a refused
// read fails the test and reads as no rows.
Json store_rows(const OnboardedTill& till, const std::string& sql, const std::vector<std::string>& params = {});

}  // namespace pos::testing_support
