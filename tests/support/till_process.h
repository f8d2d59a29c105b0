#pragma once
// The `pos` executable started for one test: a free loopback port, private data, credential and
// XDG folders, the cloud off unless the test says otherwise. Plus the few calls that set a till up
// through its own API: publish a tenant, create a user, sign in.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/api_runtime/server_test_client.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

using EnvList = std::vector<std::pair<std::string, std::string>>;

class TillProcess {
 public:
  // Starts the till and waits for it to announce its port. Deployment settings of the test's own
  // environment (POS_*, JWT_*, the cloud database names) are not passed on; POS_CLOUD_ORIGIN is
  // "off" unless `extra_env` names it.
  explicit TillProcess(const TempStoreEnv& env, const EnvList& extra_env = {});
  ~TillProcess();
  TillProcess(const TillProcess&) = delete;
  TillProcess& operator=(const TillProcess&) = delete;

  // True once the till listens; port() is then its port.
  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }

  test::TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string& token = {}) const;

 private:
  uint16_t wait_until_listening();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  uint16_t port_ = 0;
};

inline constexpr const char* kTestOwnerEmail = "owner@till.test";
inline constexpr const char* kTestOwnerPassword = "owner-pass-1";

// Publishes a tenant of `industry` whose owner is kTestOwnerEmail / kTestOwnerPassword; its tenant
// id, or empty after a test failure.
std::string publish_tenant(const TillProcess& till, int64_t industry);
// The access token of a login, or empty after a test failure. The login becomes the till's session.
std::string sign_in(const TillProcess& till, const std::string& email, const std::string& password);
// Creates a user through POST /api/users with the caller's token; the new user's id, or empty
// after a test failure.
std::string create_user(const TillProcess& till, const std::string& token, const std::string& email,
                        int64_t role, const std::string& password);

}  // namespace pos::testing_support
