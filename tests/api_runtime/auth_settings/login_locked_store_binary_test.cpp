// A correct password while another process holds the till's store locked is answered as a busy
// store, never as a wrong password; once the lock is gone the same login succeeds.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_transaction.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

// This test process is the other process: it holds a writing transaction on the till's store
// until released.
class StoreLockHolder {
 public:
  // The constructor returns only once the thread has set locked_, which happens either with the
  // transaction open or after it failed. A test can therefore rely on the lock as soon as
  // failure() turns out empty. The thread starts in the constructor's body, when the mutex, flags
  // and condition variable it uses already exist.
  explicit StoreLockHolder(std::filesystem::path scope) : scope_(std::move(scope)) {
    holder_ = std::thread([this] {
      Status held = in_store_transaction(scope_, [this](sqlite3* db) -> Status {
        // Creating the table makes this transaction a writer, and SQLite lets no second writer in
        // until it ends.
        Result<int64_t> wrote = execute_on(db, "CREATE TABLE IF NOT EXISTS lock_probe (id TEXT)", {});
        if (!wrote.ok()) return std::move(wrote).error();
        std::unique_lock<std::mutex> lock(mutex_);
        locked_ = true;
        changed_.notify_all();
        // The wait gives up mutex_ while it sleeps, so the constructor can wake and see locked_.
        // The transaction stays open because this callback has not returned. The predicate also
        // covers a release() that comes before the wait begins.
        changed_.wait(lock, [this] { return released_; });
        return {};
      });
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = held.ok() ? "" : held.error().message;
      locked_ = true;  // a holder that failed must not leave the test waiting
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return locked_; });
  }
  ~StoreLockHolder() { release(); }

  const std::string& failure() const { return failure_; }
  // Lets the transaction finish and waits for the thread to end. The flag is set in an inner scope
  // because the holder needs mutex_ to leave its wait, so joining with the mutex held would
  // deadlock. The joinable() check lets the destructor call this again after an explicit release.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::filesystem::path scope_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool locked_ = false;
  bool released_ = false;
  std::string failure_;
  std::thread holder_;
};

TEST(LockedStoreLogin, ACorrectPasswordIsBusyNotWrongWhileAnotherProcessHoldsTheStore) {
  testing_support::TempStoreEnv env;
  uint16_t port = testing_support::free_port_run(1);
  ASSERT_NE(port, 0);
  testing_support::TillProcess till(
      port, env,
      testing_support::EnvList{{"POS_CLOUD_ORIGIN", "off"}, {"POS_STORE_BUSY_TIMEOUT_MS", "100"}});
  ASSERT_TRUE(till.started());
  // From here on the port the till reports is used, not the one picked beforehand.
  port = till.wait_until_listening();
  ASSERT_NE(port, 0);
  till.drain_output();
  std::string tenant = testing_support::publish_tenant(till, 1);
  ASSERT_FALSE(tenant.empty());
  const std::filesystem::path scope = env.app_data_dir() / "retail" / tenant;

  auto login = [&](const char* password) {
    return till.send("POST", "/api/auth/login",
                     Json{{"identifier", testing_support::kTestOwnerEmail}, {"password", password}}.dump());
  };
  {
    // The holder lives only in this block. Its destructor joins the thread, so the transaction is
    // over before the two logins below are sent.
    StoreLockHolder holder(scope);
    ASSERT_EQ(holder.failure(), "");
    testing_support::TestResponse busy = login(testing_support::kTestOwnerPassword);
    EXPECT_EQ(busy.status, 503u) << busy.body;
    Json answer = Json::parse(busy.body, nullptr, false);
    EXPECT_EQ(answer.value("error", ""), "store_unavailable") << busy.body;
    EXPECT_EQ(answer.value("message", ""), "The till's data is busy; try again in a moment.");
  }
  // With the lock gone, the wrong password gets 401 and the right one 200, which ties the earlier
  // 503 to the lock and not to the credentials.
  EXPECT_EQ(login("not-the-password").status, 401u);
  EXPECT_EQ(login(testing_support::kTestOwnerPassword).status, 200u);
}

}  // namespace
}  // namespace pos
