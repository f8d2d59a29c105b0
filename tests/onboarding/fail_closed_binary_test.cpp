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

// Industry 2 puts the tenant under the "pharmacy" folder, which the tests below look into. The
// email and password must match kOwnerLogin.
constexpr const char* kOwnerPublish =
    R"({"displayName":"Shifa","industry":2,"ownerFullName":"Owner One",)"
    R"("ownerEmail":"owner@shifa.pk","ownerPassword":"secret-pass"})";
constexpr const char* kOwnerLogin = R"({"identifier":"owner@shifa.pk","password":"secret-pass"})";

// A second connection to the till's store, from this test process, holding the store's file lock
// so that the till can neither read nor write it.
class StoreLock {
 public:
  // A constructor cannot use the ASSERT macros, so a failed open is recorded and db_ stays null.
  // The test then runs on without a lock but is already marked as failed.
  explicit StoreLock(const fs::path& store_file) {
    Result<DbHandle> opened = open_keyed_connection(store_file);
    if (!opened.ok()) {
      ADD_FAILURE() << opened.error().message;
      return;
    }
    db_ = std::move(opened).value();
    // The order matters: the locking mode must be set before the transaction takes its locks. In
    // WAL mode BEGIN EXCLUSIVE alone would still let other connections read. The probe table is
    // written inside the open transaction, so the rollback removes it again.
    for (const char* sql : {"PRAGMA locking_mode = EXCLUSIVE;", "BEGIN EXCLUSIVE;",
                            "CREATE TABLE IF NOT EXISTS lock_probe (x); INSERT INTO lock_probe VALUES (1);"}) {
      char* message = nullptr;
      if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message ? message : "");
      }
      // Freeing a null pointer does nothing, so this also runs when the statement succeeded and
      // left no message.
      sqlite3_free(message);
    }
  }
  ~StoreLock() { release(); }
  // Can be called twice, or after a failed open, because a null handle returns at once. In
  // exclusive locking mode the rollback alone keeps the file locks; closing the connection gives
  // them up.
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

  // The assertion leaves only this function, not the test that called it. From SetUp, a fatal
  // failure makes the framework skip the test body.
  void start() {
    till_ = testing_support::start_till_on_free_port(env_, port_);
    ASSERT_NE(port_, 0);
  }
  // The old process is stopped and released before the new one starts on the same directories, so
  // whatever the new till knows was read from disk.
  void restart() {
    till_->stop(SIGTERM);
    till_.reset();
    start();
  }

  // Each call opens its own connection to the current port, so it keeps working after a restart
  // and can be used from two threads at once. An empty token leaves the Authorization header out.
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
    // Takes "accessToken" first, then "token". A session with neither gives an empty string, which
    // callers treat like a refused login.
    return session.value("accessToken", session.value("token", std::string()));
  }

  // Publishes the pharmacy tenant and answers its id.
  std::string publish_owner() {
    TestResponse published = send("POST", "/api/onboarding/publish", kOwnerPublish);
    EXPECT_EQ(published.status, 200) << published.body;
    // A refused publish gives an empty id, so callers assert on it before they build paths from
    // it.
    return published.status == 200 ? Json::parse(published.body).value("tenantId", "") : "";
  }

  static std::string error_code(const TestResponse& answer) {
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which is no
    // object. The code is then empty and the comparison fails with a readable message.
    Json body = Json::parse(answer.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
  }

  std::string state() {
    TestResponse status = send("GET", "/api/onboarding/status");
    return status.status == 200 ? Json::parse(status.body).value("state", "") : "";
  }

  // Members are destroyed in reverse order, so the till process goes before the directories it
  // works in.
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
    // This start happens while the lock is held. The reset below carries no token, and a store
    // that cannot be read must not be taken for one without a tenant.
    start();
    TestResponse reset = send("POST", "/api/onboarding/reset");
    EXPECT_EQ(reset.status, 401) << reset.body;
    EXPECT_EQ(error_code(reset), "invalid_session");
  }
  // The lock ended with the block above. The same till, without a restart, now reads its store and
  // still finds the owner.
  EXPECT_FALSE(login().empty()) << "the owner must survive the refused reset";
}

TEST_F(FailClosedTest, TheLastActiveOwnerStays) {
  ASSERT_FALSE(publish_owner().empty());
  std::string token = login();
  ASSERT_FALSE(token.empty());
  TestResponse me = send("GET", "/api/auth/me", "", token);
  ASSERT_EQ(me.status, 200) << me.body;
  Json me_body = Json::parse(me.body);
  // The answer may hold the user under "user" or be the user itself, so both shapes are read.
  std::string own_id = me_body.contains("user") ? me_body["user"].value("id", "") : me_body.value("id", "");
  ASSERT_FALSE(own_id.empty()) << me.body;

  // An owner can be lost by a lower role or by deactivation, and both are refused while there is
  // only one.
  for (const char* change : {R"({"role":2})", R"({"isActive":false})"}) {
    TestResponse refused = send("PUT", "/api/users/" + own_id, change, token);
    EXPECT_EQ(refused.status, 409) << change << " " << refused.body;
    EXPECT_EQ(error_code(refused), "last_owner_required") << change;
  }

  TestResponse second = send("POST", "/api/users",
                             R"({"email":"two@shifa.pk","password":"second-pass","role":1})", token);
  ASSERT_EQ(second.status, 201) << second.body;
  // The same change that got 409 above now passes, because the second user has role 1 and an owner
  // remains.
  TestResponse demoted = send("PUT", "/api/users/" + own_id, R"({"role":2})", token);
  EXPECT_EQ(demoted.status, 200) << demoted.body;
  // Roles never reopen onboarding: the till is still bound.
  for (const auto& [method, path] : {std::pair{"GET", "/api/onboarding/draft"},
                                     std::pair{"GET", "/api/onboarding/tenants"},
                                     std::pair{"PATCH", "/api/onboarding/connection-config"},
                                     std::pair{"POST", "/api/onboarding/reset"}}) {
    // No token is sent, so a 401 means that the route still asks for a session.
    EXPECT_EQ(send(method, path, "{}").status, 401) << method << " " << path;
  }
  EXPECT_FALSE(login(R"({"identifier":"two@shifa.pk","password":"second-pass"})").empty());
  EXPECT_FALSE(login().empty());
}

TEST_F(FailClosedTest, AfterTheOwnersResetTheTillPublishesAgain) {
  std::string tenant = publish_owner();
  ASSERT_FALSE(tenant.empty());
  std::string token = login();
  ASSERT_FALSE(token.empty());
  TestResponse reset = send("POST", "/api/onboarding/reset", "", token);
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(Json::parse(reset.body).value("state", ""), "Uninitialized");
  EXPECT_TRUE(login().empty()) << "the reset removes every user";

  TestResponse again = send("POST", "/api/onboarding/publish",
                            R"({"displayName":"Shifa 2","ownerFullName":"Owner Two",)"
                            R"("ownerEmail":"two@shifa.pk","ownerPassword":"second-pass"})");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(Json::parse(again.body).value("state", ""), "Bound");
  // The second owner has another email, so this login cannot succeed through an account left from
  // before the reset.
  const std::string second_owner = R"({"identifier":"two@shifa.pk","password":"second-pass"})";
  EXPECT_FALSE(login(second_owner).empty());
  restart();
  EXPECT_EQ(state(), "Bound");
  EXPECT_FALSE(login(second_owner).empty()) << "the store is found again after a restart";
  // The path uses the tenant id of the first publish: neither the reset nor the second publish
  // removes that store file.
  EXPECT_TRUE(fs::exists(env_.scope_dir("pharmacy", tenant) / "pos-local.sqlite"));
}

TEST_F(FailClosedTest, AnIndustryOutsideOneToSevenIsRefusedBeforeAnythingIsWritten) {
  // 8 lies just above the allowed range and -1 below it.
  for (const char* industry : {"9", "-1", "8"}) {
    TestResponse published = send(
        "POST", "/api/onboarding/publish",
        std::string(R"({"industry":)") + industry +
            R"(,"ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":"12345678"})");
    EXPECT_EQ(published.status, 400) << industry << " " << published.body;
    EXPECT_EQ(error_code(published), "invalid_industry") << industry;
    // Publish got the industry as a bare number, while register gets it as quoted text, "9"
    // instead of 9. Both forms must meet the same range check.
    TestResponse registered = send(
        "POST", "/api/onboarding/register",
        std::string(R"({"businessName":"B","adminEmail":"a@b.pk","adminPassword":"12345678",)") +
            R"("industry":")" + industry + R"("})");
    EXPECT_EQ(registered.status, 400) << industry << " " << registered.body;
    EXPECT_EQ(error_code(registered), "invalid_industry") << industry;
  }
  EXPECT_FALSE(fs::exists(env_.app_data_dir() / "active-industry.txt"));
  EXPECT_FALSE(fs::exists(env_.app_data_dir() / "retail"));
  EXPECT_NE(state(), "Bound");
}

TEST_F(FailClosedTest, TwoPublishesAtOnceMakeOneTenant) {
  TestResponse answers[2];
  {
    // Each thread writes only its own array element, and both are joined before the answers are
    // read, so the array needs no lock.
    std::thread first([&] { answers[0] = send("POST", "/api/onboarding/publish", kOwnerPublish); });
    std::thread second([&] { answers[1] = send("POST", "/api/onboarding/publish", kOwnerPublish); });
    first.join();
    second.join();
  }
  int bound = 0;
  for (const TestResponse& answer : answers) {
    if (answer.status == 200) {
      ++bound;
    } else {
      EXPECT_EQ(answer.status, 409) << answer.body;
      EXPECT_EQ(error_code(answer), "tenant_already_bound");
    }
  }
  EXPECT_EQ(bound, 1);
  // One folder means that the refused publish left no tenant directory of its own behind.
  int folders = 0;
  for (const auto& entry : fs::directory_iterator(env_.app_data_dir() / "pharmacy")) {
    folders += entry.is_directory() ? 1 : 0;
  }
  EXPECT_EQ(folders, 1);
  restart();
  EXPECT_FALSE(login().empty());
}

TEST_F(FailClosedTest, AFailedActiveTenantWriteAnswers500AndLeavesTheTillUnbound) {
  // A folder in the file's place makes its write fail, even for a user that ignores permissions.
  fs::create_directories(env_.app_data_dir() / "pharmacy" / "active-tenant.txt");
  TestResponse published = send("POST", "/api/onboarding/publish", kOwnerPublish);
  EXPECT_EQ(published.status, 500) << published.body;
  EXPECT_NE(state(), "Bound");
  EXPECT_FALSE(fs::exists(env_.app_data_dir() / "active-industry.txt"));
  // The obstacle is itself a directory and counts as one, so a leftover tenant folder would make
  // this two.
  int folders = 0;
  for (const auto& entry : fs::directory_iterator(env_.app_data_dir() / "pharmacy")) {
    folders += entry.is_directory() ? 1 : 0;
  }
  EXPECT_EQ(folders, 1) << "only the obstacle";
  EXPECT_TRUE(login().empty());

  // The obstacle is still in place, so this start shows that nothing left on disk binds the till.
  restart();
  EXPECT_NE(state(), "Bound");
  // This removes a directory only when it is empty. The retry then uses the same owner details and
  // must not meet traces of the failed attempt.
  fs::remove(env_.app_data_dir() / "pharmacy" / "active-tenant.txt");
  TestResponse retried = send("POST", "/api/onboarding/publish", kOwnerPublish);
  EXPECT_EQ(retried.status, 200) << retried.body;
  restart();
  EXPECT_FALSE(login().empty());
}

}  // namespace
}  // namespace pos
