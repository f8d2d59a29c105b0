#pragma once
// The real till executable for tests that drive it over HTTP: started on a loopback port with
// private data, credential and XDG folders, published for an industry through its own onboarding
// route, with the owner signed in.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/api_runtime/server_test_client.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// `pos --port <port>` as a child process, stopped with SIGTERM when the object goes. The child's
// POS_APP_DATA_DIR, POS_CREDENTIAL_DIR and XDG_* folders all lie inside `env`; deployment settings
// of the test's own environment (POS_*, JWT_*, the cloud database names) are not passed on, and
// POS_CLOUD_ORIGIN is "off" unless `extra_env` names it.
class TillProcess {
 public:
  // Starts on `port`; call wait_until_listening() once.
  TillProcess(uint16_t port, const TempStoreEnv& env, const EnvList& extra_env = {});
  // Starts on a free loopback port and waits for the till's announcement: ready() tells.
  explicit TillProcess(const TempStoreEnv& env, const EnvList& extra_env = {});
  ~TillProcess();
  TillProcess(const TillProcess&) = delete;
  TillProcess& operator=(const TillProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The port the till announces it listens on (it may move past a busy one); 0 at end of output
  // or after the start time-out. Call once.
  uint16_t wait_until_listening();

  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // One request with the bearer token when given.
  test::TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string& token = {}) const;

 private:
  void start(uint16_t port, const TempStoreEnv& env, const EnvList& extra_env);

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int out_fd_ = -1;
  // Reads the till's output after the announcement, so a full pipe never stalls the till.
  std::thread drain_;
};

// One request to the till: Host and JSON content type set, the bearer token when given.
test::TestResponse send_to_till(uint16_t port, const std::string& method, const std::string& target,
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

  bool ready() const { return !owner_token_.empty(); }
  uint16_t port() const { return port_; }
  const std::string& tenant_id() const { return tenant_id_; }
  const std::string& owner_token() const { return owner_token_; }
  // The published tenant's store folder, for direct reads and seeds (execute_sql, query_rows_json).
  const std::filesystem::path& scope_dir() const { return scope_dir_; }
  const TempStoreEnv& env() const { return env_; }

  // A request with the owner's token.
  test::TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}) const;

 private:
  TempStoreEnv env_;
  std::unique_ptr<TillProcess> process_;
  uint16_t port_ = 0;
  std::string tenant_id_;
  std::string owner_token_;
  std::filesystem::path scope_dir_;
};

}  // namespace pos::testing_support
