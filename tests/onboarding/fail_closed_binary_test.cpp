// The real till executable, driven over HTTP, where onboarding and access must fail closed: a till
// is never left without its tenant or its owner.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "core/base/json.h"
#include "core/local_db/store_key.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::TestResponse;

constexpr const char* kOwnerPublish =
    R"({"displayName":"Shifa","industry":2,"ownerFullName":"Owner One",)"
    R"("ownerEmail":"owner@shifa.pk","ownerPassword":"secret-pass"})";
constexpr const char* kOwnerLogin = R"({"identifier":"owner@shifa.pk","password":"secret-pass"})";

// A second connection to the till's store, from this test process, holding the store's file lock
// so that the till can neither read nor write it.
class StoreLock {
 public:
  explicit StoreLock(const fs::path& store_file) {
    Result<DbHandle> opened = open_keyed_connection(store_file);
    if (!opened.ok()) {
      ADD_FAILURE() << opened.error().message;
      return;
    }
    db_ = std::move(opened).value();
    for (const char* sql : {"PRAGMA locking_mode = EXCLUSIVE;", "BEGIN EXCLUSIVE;",
                            "CREATE TABLE IF NOT EXISTS lock_probe (x); INSERT INTO lock_probe VALUES (1);"}) {
      char* message = nullptr;
      if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message ? message : "");
      }
      sqlite3_free(message);
    }
  }
  ~StoreLock() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    db_.reset();
  }

 private:
  DbHandle db_;
};

class FailClosedTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    till_ = testing_support::start_till_on_free_port(env_, port_);
    ASSERT_NE(port_, 0);
  }
  void restart() {
    till_->stop(SIGTERM);
    till_.reset();
    start();
  }

  TestResponse send(const std::string& method, const std::string& target,
                    const std::string& body = {}, const std::string& token = {}) {
    testing_support::TestConnection connection(port_);
    testing_support::HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                                           {"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return connection.send(method, target, headers, body);
  }

  // The access token of a login, empty when the login is refused.
  std::string login(const std::string& body = kOwnerLogin) {
    TestResponse answer = send("POST", "/api/auth/login", body);
    if (answer.status != 200) return {};
    Json session = Json::parse(answer.body);
    return session.value("accessToken", session.value("token", std::string()));
  }

  // Publishes the pharmacy tenant and answers its id.
  std::string publish_owner() {
    TestResponse published = send("POST", "/api/onboarding/publish", kOwnerPublish);
    EXPECT_EQ(published.status, 200) << published.body;
    return published.status == 200 ? Json::parse(published.body).value("tenantId", "") : "";
  }

  static std::string error_code(const TestResponse& answer) {
    Json body = Json::parse(answer.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
  }

  std::string state() {
    TestResponse status = send("GET", "/api/onboarding/status");
    return status.status == 200 ? Json::parse(status.body).value("state", "") : "";
  }

  testing_support::TempStoreEnv env_;
  uint16_t port_ = 0;
  std::unique_ptr<testing_support::TillProcess> till_;
};

TEST_F(FailClosedTest, AnUnreadableStoreKeepsTheOnboardingRoutesClosed) {
  std::string tenant = publish_owner();
  ASSERT_FALSE(tenant.empty());
  till_->stop(SIGTERM);
  {
    // Locked before the till starts, so nothing of the store is cached either.
    StoreLock lock(env_.scope_dir("pharmacy", tenant) / "pos-local.sqlite");
    start();
    TestResponse reset = send("POST", "/api/onboarding/reset");
    EXPECT_EQ(reset.status, 401) << reset.body;
    EXPECT_EQ(error_code(reset), "invalid_session");
  }
  EXPECT_FALSE(login().empty()) << "the owner must survive the refused reset";
}

TEST_F(FailClosedTest, TheLastActiveOwnerStays) {
  ASSERT_FALSE(publish_owner().empty());
  std::string token = login();
  ASSERT_FALSE(token.empty());
  TestResponse me = send("GET", "/api/auth/me", "", token);
  ASSERT_EQ(me.status, 200) << me.body;
  Json me_body = Json::parse(me.body);
  std::string own_id = me_body.contains("user") ? me_body["user"].value("id", "") : me_body.value("id", "");
  ASSERT_FALSE(own_id.empty()) << me.body;

  for (const char* change : {R"({"role":2})", R"({"isActive":false})"}) {
    TestResponse refused = send("PUT", "/api/users/" + own_id, change, token);
    EXPECT_EQ(refused.status, 409) << change << " " << refused.body;
    EXPECT_EQ(error_code(refused), "last_owner_required") << change;
  }

  TestResponse second = send("POST", "/api/users",
                             R"({"email":"two@shifa.pk","password":"second-pass","role":1})", token);
  ASSERT_EQ(second.status, 201) << second.body;
  TestResponse demoted = send("PUT", "/api/users/" + own_id, R"({"role":2})", token);
  EXPECT_EQ(demoted.status, 200) << demoted.body;
  // Roles never reopen onboarding: the till is still bound.
  for (const auto& [method, path] : {std::pair{"GET", "/api/onboarding/draft"},
                                     std::pair{"GET", "/api/onboarding/tenants"},
                                     std::pair{"PATCH", "/api/onboarding/connection-config"},
                                     std::pair{"POST", "/api/onboarding/reset"}}) {
    EXPECT_EQ(send(method, path, "{}").status, 401) << method << " " << path;
  }
  EXPECT_FALSE(login(R"({"identifier":"two@shifa.pk","password":"second-pass"})").empty());
  EXPECT_FALSE(login().empty());
}

}  // namespace
}  // namespace pos
