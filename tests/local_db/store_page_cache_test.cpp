#include "core/local_db/store_page_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/local_db/bound_statement.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// A store file with a table whose index takes random keys, so that writes split its pages all over
// the tree, on a connection whose cache (32 MiB, as a till's) holds the whole file.
class StorePageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache goes in before the store library's first use: ctest runs each test in a process
    // of its own.
    ASSERT_TRUE(install_store_page_cache()) << "the store library was in use before the test";
    db_ = open();
    ASSERT_NE(db_, nullptr);
    run(db_, "PRAGMA journal_mode = WAL; PRAGMA cache_size = -32768; "
             "CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT NOT NULL, n INTEGER NOT NULL); "
             "CREATE INDEX t_k ON t (k);");
    insert(db_, 20000, 1);
    EXPECT_EQ(number(db_, "SELECT COUNT(*) FROM t INDEXED BY t_k WHERE k > ''"), 20000);
  }
  void TearDown() override { sqlite3_close(db_); }

  sqlite3* open() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((env_.root() / "cache.sqlite").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    return db;
  }
  static void run(sqlite3* db, const std::string& sql) {
    Status ran = run_batch(db, sql);
    EXPECT_TRUE(ran.ok()) << sql << ": " << (ran.ok() ? "" : ran.error().message);
  }
  static int64_t number(sqlite3* db, const std::string& sql) {
    Result<std::optional<int64_t>> value = query_single_integer(db, sql, {});
    return value.ok() && *value ? **value : -1;
  }
  // The problems the integrity check finds: none for a sound file.
  static int64_t integrity_problems(sqlite3* db) {
    return number(db, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'");
  }
  // `rows` rows of random keys, each with `n`.
  static void insert(sqlite3* db, int rows, int n) {
    run(db, "WITH RECURSIVE x(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM x WHERE i < " +
                std::to_string(rows) + ") INSERT INTO t (k, n) SELECT hex(randomblob(16)), " +
                std::to_string(n) + " FROM x");
  }

  testing_support::TempStoreEnv env_;
  sqlite3* db_ = nullptr;
};

TEST_F(StorePageCacheTest, WritesThatSplitPagesEndWithoutDroppingPagesPastTheEnd) {
  const uint64_t before = store_page_cache_drops_passed_on();
  const int64_t pages_before = number(db_, "PRAGMA page_count");
  for (int sale = 0; sale < 300; ++sale) insert(db_, 5, 2);
  // The writes split index pages (the file grew by many pages), and none of their ends asked the
  // library's cache to walk its pages: each would have, after the first split's swap.
  EXPECT_GT(number(db_, "PRAGMA page_count"), pages_before + 10);
  EXPECT_EQ(store_page_cache_drops_passed_on(), before);
  EXPECT_EQ(number(db_, "SELECT COUNT(*) FROM t WHERE n = 2"), 1500);
  EXPECT_EQ(integrity_problems(db_), 0);
}

TEST_F(StorePageCacheTest,
       PagesPastTheEndAreDroppedWhenAWriteIsRolledBackOrAnotherConnectionWrites) {
  // A write that grows the file and is rolled back leaves pages past the end in the cache; they
  // must go, or the next growth would find their old content.
  const uint64_t before = store_page_cache_drops_passed_on();
  run(db_, "BEGIN");
  insert(db_, 5000, 3);
  run(db_, "ROLLBACK");
  EXPECT_GT(store_page_cache_drops_passed_on(), before);
  insert(db_, 5000, 4);
  EXPECT_EQ(number(db_, "SELECT COUNT(*) FROM t WHERE n = 3"), 0);
  EXPECT_EQ(number(db_, "SELECT COUNT(*) FROM t INDEXED BY t_k WHERE k > '' AND n = 4"), 5000);
  EXPECT_EQ(integrity_problems(db_), 0);

  // Another connection's write makes this one's cached pages stale.
  sqlite3* other = open();
  ASSERT_NE(other, nullptr);
  insert(other, 2000, 5);
  sqlite3_close(other);
  EXPECT_EQ(number(db_, "SELECT COUNT(*) FROM t INDEXED BY t_k WHERE k > '' AND n = 5"), 2000);
  EXPECT_EQ(number(db_, "SELECT COUNT(*) FROM t"), 27000);
  EXPECT_EQ(integrity_problems(db_), 0);
}

}  // namespace
}  // namespace pos
