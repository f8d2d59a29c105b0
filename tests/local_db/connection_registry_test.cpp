/*
 * Exercises the process-wide registry that opens a store's connection on first use, shares it
 * between threads and runs work on it under one lock. SQL helpers, slow-call logging, cache
 * clearing, store deletion and the exit close all meet at that registry, so the tests watch its
 * open counter, its logs and the files on disk. An exception inside the work poisons the lock for
 * later callers, and the exit close cannot be undone within a process.
 */
#include "core/local_db/connection_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/app/file_log.h"
#include "core/base/poison_mutex.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_lifecycle.h"
#include "platform/credential_store.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;
using testing_support::write_whole_file;

// Everything written under <dir>/logs.
std::string all_logs(const fs::path& dir) {
  std::string text;
  // Iterating a missing folder would throw, so no logs folder reads as an empty log.
  if (!fs::exists(dir / "logs")) return text;
  // Directory order is unspecified, so callers search for substrings and do not rely on the order
  // of lines from different files.
  for (const auto& entry : fs::directory_iterator(dir / "logs")) text += read_whole_file(entry.path());
  return text;
}

class ConnectionRegistryTest : public ::testing::Test {
 protected:
  // The clock hook in the slow-call test captures a local by reference, so it must be removed once
  // the test body has ended.
  void TearDown() override { platform::set_monotonic_clock_for_tests({}); }
  TempStoreEnv env_;
};

TEST_F(ConnectionRegistryTest, TwoThreadsOnOneScopeShareOneConnection) {
  fs::path scope = env_.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (n INTEGER)", {}).ok());
  // Drops the connection that CREATE TABLE opened, so the counter difference below measures just
  // the writers' own opening.
  clear_cached_state(scope);
  uint64_t before = opened_connection_count();

  std::atomic<int> failures{0};
  auto writer = [&] {
    for (int i = 0; i < 20; ++i) {
      if (!execute_sql(scope, "INSERT INTO t VALUES (?1)", {std::to_string(i)}).ok()) ++failures;
    }
  };
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Whichever thread comes first opens the connection and the other reuses it: one opening for 2 x
  // 20 = 40 inserts.
  EXPECT_EQ(opened_connection_count() - before, 1u);
  auto rows = query_rows_json(scope, "SELECT count(*) AS n FROM t", {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0]["n"], 40);
}

TEST_F(ConnectionRegistryTest, FailedOpenCachesNothingAndTheNextCallTriesAgain) {
  fs::path scope = env_.scope_dir();
  std::string target = store_key_target_name(env_.app_data_dir());
  // One character short: a stored key of 63 characters is refused, while the 64 characters written
  // below are accepted. The key must be in place before the first store call, which reads it.
  std::string bad(63, 'a');
  ASSERT_EQ(platform::write_credential(target, std::vector<uint8_t>(bad.begin(), bad.end())), 0);
  auto failed = execute_sql(scope, "CREATE TABLE t (n)", {});
  ASSERT_FALSE(failed.ok());
  // A failed open does not raise the counter, so the successful retry below brings it to exactly
  // 1.
  EXPECT_EQ(opened_connection_count(), 0u);

  std::string good(64, 'b');
  ASSERT_EQ(platform::write_credential(target, std::vector<uint8_t>(good.begin(), good.end())), 0);
  EXPECT_TRUE(execute_sql(scope, "CREATE TABLE t (n)", {}).ok());
  EXPECT_EQ(opened_connection_count(), 1u);
}

TEST_F(ConnectionRegistryTest, SlowCallLineStartsAt150Milliseconds) {
  fs::path scope = env_.scope_dir();
  fs::path log_base = env_.root() / "process-logs";
  init_log_base_dir(log_base);
  fs::create_directories(scope);
  // This first use opens the connection, so the timed uses below find it already open.
  ASSERT_TRUE(with_connection(scope, [](sqlite3*) -> Status { return {}; }).ok());

  std::atomic<uint64_t> now_ns{1'000'000'000};
  platform::set_monotonic_clock_for_tests([&] { return now_ns.load(); });
  // The work moves the fake clock forward instead of sleeping, so the measured operation time is
  // exactly the given duration.
  auto work_taking = [&](std::chrono::nanoseconds duration) {
    return with_connection(scope, [&](sqlite3*) -> Status {
      now_ns += static_cast<uint64_t>(duration.count());
      return {};
    });
  };

  // This is one nanosecond short of 150 ms. No line may appear, so the duration must not be
  // rounded up before it is compared with the limit.
  ASSERT_TRUE(work_taking(149ms + 999999ns).ok());
  EXPECT_EQ(all_logs(log_base).find("slow with_conn"), std::string::npos);
  ASSERT_TRUE(work_taking(150ms).ok());
  std::string logs = all_logs(log_base);
  EXPECT_NE(logs.find("[WARN] [db-perf] slow with_conn lock_wait=0ms op=150ms db=pos-local.sqlite\n"),
            std::string::npos)
      << logs;
  // Searching again from one character past the first hit finds nothing, which shows that the
  // shorter call left no line.
  EXPECT_EQ(logs.find("slow with_conn", logs.find("slow with_conn") + 1), std::string::npos);
}

TEST_F(ConnectionRegistryTest, LockWaitAloneMakesACallSlow) {
  fs::path log_base = env_.root() / "process-logs";
  init_log_base_dir(log_base);
  // The limit applies to the lock wait and the operation separately: 149 ms and 149 ms add up to
  // 298 ms and still log nothing.
  log_slow_statement("/x/retail/_pending/pos-local.sqlite", 149ms, 149ms);
  EXPECT_EQ(all_logs(log_base), "");
  log_slow_statement("/x/retail/_pending/pos-local.sqlite", 150ms, 3ms);
  // An empty path still logs, with nothing after "db=", and two seconds are printed as 2000ms.
  log_slow_statement("", 0ms, 2s);
  std::string logs = all_logs(log_base);
  EXPECT_NE(logs.find("slow with_conn lock_wait=150ms op=3ms db=pos-local.sqlite\n"), std::string::npos);
  EXPECT_NE(logs.find("slow with_conn lock_wait=0ms op=2000ms db=\n"), std::string::npos) << logs;
}

TEST_F(ConnectionRegistryTest, ExceptionInsideWorkPoisonsTheRegistry) {
  fs::path scope = env_.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (n)", {}).ok());
  // The exception passes through with_connection to the caller and marks the registry lock as
  // poisoned on its way out.
  EXPECT_THROW((void)with_connection(scope,
                                     [](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);

  auto after = execute_sql(scope, "INSERT INTO t VALUES (1)", {});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message, "poisoned lock: another task failed inside");
  // The registry has one lock for all scopes, so a failure in one store's work also refuses a
  // scope that had no part in it.
  auto other_scope = with_connection(env_.scope_dir("salon", "x"), [](sqlite3*) -> Status { return {}; });
  ASSERT_FALSE(other_scope.ok());
  EXPECT_EQ(other_scope.error().message, kPoisonedLockText);
  clear_cached_state(scope);  // skips the poisoned registry instead of failing
  EXPECT_TRUE(delete_local_store_files(scope).ok());
}

TEST_F(ConnectionRegistryTest, PoisonMutexStaysHealthyAfterNormalExit) {
  PoisonMutex mutex;
  { auto guard = mutex.lock(); }
  EXPECT_FALSE(mutex.poisoned());
  // Unwinding destroys the guard while an exception is in flight. That is what poisons the mutex;
  // the plain scope exit above does not.
  try {
    auto guard = mutex.lock();
    throw std::logic_error("inside");
  } catch (const std::logic_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  // Locking a poisoned mutex still returns a guard, so a caller has to ask the guard before it
  // touches the protected state.
  EXPECT_TRUE(mutex.lock().poisoned());
}

TEST_F(ConnectionRegistryTest, OpenLocalStoreWithoutAStoreFileCreatesNothing) {
  fs::path scope = env_.scope_dir();
  auto opened = open_local_store(scope);
  ASSERT_TRUE(opened.ok());
  // A missing store is reported as success with the value false, and neither the scope folder nor
  // a key is created by asking.
  EXPECT_FALSE(*opened);
  EXPECT_FALSE(fs::exists(scope));
  EXPECT_FALSE(fs::exists(env_.credential_dir()));

  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (n)", {}).ok());
  clear_cached_state(scope);
  opened = open_local_store(scope);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_TRUE(*opened);
}

TEST_F(ConnectionRegistryTest, ClearCachedStateClosesTheConnection) {
  fs::path scope = env_.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (n)", {}).ok());
  ASSERT_TRUE(execute_sql(scope, "INSERT INTO t VALUES (1)", {}).ok());
  EXPECT_EQ(opened_connection_count(), 1u);
  clear_cached_state(scope);
  EXPECT_NE(all_logs(scope).find("[INFO] [db] clear_cached_state\n"), std::string::npos);
  auto rows = query_rows_json(scope, "SELECT n FROM t", {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 1u);
  // A second opening shows that the cached connection was really dropped, and the row read back
  // shows that the data outlived it.
  EXPECT_EQ(opened_connection_count(), 2u);
}

TEST_F(ConnectionRegistryTest, DeleteLocalStoreFilesRemovesTheStoreAndKeepsTheKey) {
  fs::path scope = env_.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (n)", {}).ok());
  ASSERT_TRUE(delete_local_store_files(scope).ok());
  for (const auto& path : store_file_paths(scope / "pos-local.sqlite")) EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_directory(scope));
  // The one remaining credential is the store key. Without it, a new store in this scope could not
  // open under the same key.
  EXPECT_EQ(std::distance(fs::directory_iterator(env_.credential_dir()), fs::directory_iterator()), 1);
  // A store the till's user sets up again in the scope opens with the kept key.
  UserStoreWork for_user;
  EXPECT_TRUE(execute_sql(scope, "CREATE TABLE t (n)", {}).ok());
}

TEST_F(ConnectionRegistryTest, DeleteStopsAtTheFirstFileItCannotRemove) {
  fs::path scope = env_.scope_dir();
  // Deletion follows the order of this list. With the obstacle at index 1, the file at index 0 is
  // already gone when the error comes back, and those at 2 and 3 are left alone.
  auto paths = store_file_paths(scope / "pos-local.sqlite");
  write_whole_file(paths[0], "x");
  write_whole_file(paths[1] / "blocker", "x");  // a -wal that cannot be removed as a file
  write_whole_file(paths[2], "x");
  write_whole_file(paths[3], "x");
  Status deleted = delete_local_store_files(scope);
  ASSERT_FALSE(deleted.ok());
  // rfind with position 0 is a prefix test; the system's own error text after the colon may
  // differ.
  EXPECT_EQ(deleted.error().message.rfind("Failed to remove local database file " + paths[1].string() + ": ", 0),
            0u)
      << deleted.error().message;
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_TRUE(fs::exists(paths[2]));
  EXPECT_TRUE(fs::exists(paths[3]));
}

TEST_F(ConnectionRegistryTest, ProcessTextsAreSetOnce) {
  EXPECT_EQ(schema_bundle_text(), "");
  EXPECT_EQ(app_version_text(), "0.1.0");
  set_schema_bundle("A");
  set_schema_bundle("B");
  set_app_version_text("1.0.16");
  set_app_version_text("2.0.0");
  // The first value set wins and later calls change nothing.
  EXPECT_EQ(schema_bundle_text(), "A");
  EXPECT_EQ(app_version_text(), "1.0.16");
}

TEST_F(ConnectionRegistryTest, StatementCacheOnlyInsideAConnectionUse) {
  fs::path scope = env_.scope_dir();
  fs::create_directories(scope);
  sqlite3* seen = nullptr;
  auto inside = with_connection(scope, [&](sqlite3* db) -> Result<bool> {
    seen = db;
    auto first = prepare_cached(db, "SELECT 1");
    auto again = prepare_cached(db, "SELECT 1");
    if (!first.ok() || !again.ok()) return fail("prepare failed");
    // Equal pointers mean the second call returned the cached statement and did not prepare a new
    // one.
    return *first == *again;
  });
  ASSERT_TRUE(inside.ok());
  EXPECT_TRUE(*inside);
  // The same connection pointer is refused once its use has ended, so statements cannot be
  // prepared outside the registry lock.
  EXPECT_FALSE(prepare_cached(seen, "SELECT 1").ok());
}

// At exit the store is closed under the registry lock: a worker's use that is running finishes on
// an open connection, and a worker's later call is refused instead of touching a closed one. The
// close is one-way, so it runs in a child process.
TEST_F(ConnectionRegistryTest, TheExitCloseWaitsForTheRunningUseAndRefusesLaterOnes) {
  fs::path scope = env_.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (n INTEGER)", {}).ok());
  // In this style the child re-runs the test binary from the start, so it does not inherit a fork
  // of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code names the part that failed: 2 for a close that did not wait, 3 for a
  // failed insert, 4 for a later call that was not refused.
  EXPECT_EXIT(
      {
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        std::atomic<bool> closed{false};
        int insert_rc = -1;
        std::thread worker([&] {
          (void)connection_use(store_file_path(scope), [&](sqlite3* db) {
            // Set while the use holds the registry lock, so the closer starts only once there is a
            // running use to wait for.
            inside = true;
            while (!release) std::this_thread::yield();
            // The result starts at -1 and becomes SQLITE_OK only if the connection is still open
            // when the insert runs.
            insert_rc = sqlite3_exec(db, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
          });
        });
        while (!inside) std::this_thread::yield();
        std::thread closer([&] {
          close_store_connections_for_exit();
          // Set after the close returns. The main thread reads it before raising release, so a
          // true value there means the close did not wait.
          closed = true;
        });
        bool closed_early = closed.load();
        release = true;
        worker.join();
        closer.join();
        auto later = execute_sql(scope, "INSERT INTO t VALUES (2)", {});
        bool refused = !later.ok() && later.error().message == "The store is closed: the till is stopping";
        std::_Exit(closed_early ? 2 : insert_rc != SQLITE_OK ? 3 : !refused ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent's own connection is untouched by the child's close.
  EXPECT_TRUE(execute_sql(scope, "INSERT INTO t VALUES (3)", {}).ok());
}

}  // namespace
}  // namespace pos
