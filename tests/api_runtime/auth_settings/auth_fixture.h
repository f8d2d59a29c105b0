/*
 * Lets a test build up an auth document on disk and then run the code under test against it. The
 * seeding and session helpers each load the document from the state's data directory, change it
 * and save it again, so later calls add to what earlier ones stored. SetUp has to run first
 * because it points the state at that directory, and a derived fixture that overrides it must call
 * it. The request, argument and response helpers only convert values and touch no state.
 */
#pragma once
// A real store in a temporary folder holding a few seeded users, for the tests of this folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class AuthStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Environment variables belong to the whole process, so values from the shell or an earlier
    // test would otherwise change how tokens are signed and when they expire.
    for (const char* name : {"JWT_SECRET", "JWT_ISSUER", "JWT_AUDIENCE", "JWT_EXPIRATION_MINUTES"}) {
      ::unsetenv(name);
    }
    state.data_dir = env.scope_dir();
    state.industry_code = 1;
  }

  // Appends a user with `password` (none: no hash) to the stored document.
  LocalUser seed_user(const std::string& id, const std::string& email, UserRole role,
                      const std::string& password = "", bool active = true) {
    LocalUser user;
    user.id = id;
    user.tenant_id = "t1";
    user.email = email;
    user.username = id + "-name";
    user.first_name = "First";
    user.last_name = id;
    user.display_name = "Display " + id;
    user.role = role;
    user.is_active = active;
    // An empty password is stored as an empty hash, not as the hash of an empty text.
    user.password_hash = password.empty() ? "" : hash_of(password);
    user.created_at = "2026-01-01T00:00:00Z";
    user.updated_at = user.created_at;
    AuthStateFile document = load_auth_document(state.data_dir).value();
    document.users.push_back(user);
    EXPECT_TRUE(save_auth_state(state.data_dir, document).ok());
    return user;
  }

  // A session as stored, with the access token's issue time when given.
  void set_session(const std::string& user_id, const std::string& access_token,
                   const std::string& refresh_token = "refresh-1",
                   std::optional<int64_t> issued_at = std::nullopt) {
    AuthStateFile document = load_auth_document(state.data_dir).value();
    // The id is not checked against the stored users, so a test can also store a session for a
    // user who does not exist.
    document.current_user_id = user_id;
    document.access_token = access_token;
    // Written even when no time is given, which clears the issue time of an earlier session.
    document.access_token_issued_at = issued_at;
    document.refresh_token = refresh_token;
    EXPECT_TRUE(save_auth_state(state.data_dir, document).ok());
  }

  static ApiRequest request(const std::string& method, const std::string& path,
                            const std::string& body = "") {
    ApiRequest out;
    out.method = method;
    out.path = path;
    out.body = body;
    return out;
  }

  static RouteArgs id_args(const std::string& id) {
    RouteArgs args;
    args.params.emplace_back("id", id);
    return args;
  }

  static Json body_json(const ApiResponse& response) { return Json::parse(response.body); }

  // Hashing runs the full iteration count; a test hashes each password once.
  std::string hash_of(const std::string& password) {
    // The cache lives as long as the fixture object, which is one test. Users seeded with the same
    // password there share one hash string.
    auto it = hashes_.find(password);
    if (it == hashes_.end()) it = hashes_.emplace(password, hash_local_password(password)).first;
    return it->second;
  }

  TempStoreEnv env;
  ApiState state;

 private:
  std::map<std::string, std::string> hashes_;
};

}  // namespace pos::testing_support
