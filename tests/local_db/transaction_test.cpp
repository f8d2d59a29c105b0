/*
 * Runs in_transaction on an in-memory SQLite database with work that succeeds, fails, throws or is
 * refused at COMMIT. The work gets the database handle and returns a Status or Result; success
 * commits and passes the value on, while the failures roll back. After each run the tests look at
 * two things: the rows left in the tables and whether a transaction is still open.
 */
#include "core/local_db/transaction.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// A private in-memory store with one parent and one child table; the child's foreign key is
// checked at COMMIT, so a COMMIT can be refused.
class InTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_TRUE(run_batch(db_,
                          "PRAGMA foreign_keys = ON;"
                          "CREATE TABLE parent (id TEXT PRIMARY KEY);"
                          "CREATE TABLE child (id TEXT PRIMARY KEY, parent_id TEXT REFERENCES "
                          "parent(id) DEFERRABLE INITIALLY DEFERRED);")
                    .ok());
  }
  void TearDown() override { sqlite3_close(db_); }

  // Returns -1 when no row can be read, a value that no expected count equals. The table name is
  // pasted into the SQL, so it must be a plain identifier.
  int64_t rows(const char* table) {
    sqlite3_stmt* stmt = nullptr;
    std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    int64_t count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    // An unfinalized statement would make sqlite3_close refuse to close the database in TearDown.
    sqlite3_finalize(stmt);
    return count;
  }
  // SQLite switches autocommit off from BEGIN until the COMMIT or ROLLBACK that ends the
  // transaction.
  bool open_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

  sqlite3* db_ = nullptr;
};

TEST_F(InTransaction, CommitsTheWorkAndPassesItsValueOn) {
  Result<int> answer = in_transaction(db_, TransactionKind::immediate, [](sqlite3* db) -> Result<int> {
    if (Status s = run_batch(db, "INSERT INTO parent VALUES ('p1');"); !s.ok()) return s.error();
    return 7;
  });
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, 7);
  EXPECT_EQ(rows("parent"), 1);
  EXPECT_FALSE(open_transaction());
}

TEST_F(InTransaction, EveryFailureLeavesNothingAndNoOpenTransaction) {
  struct Case {
    const char* name;
    const char* sql;
    // Makes the work report failure after its SQL succeeded, so there is a row to roll back.
    bool fail_after;
  };
  const Case cases[] = {
      {"the work fails", "INSERT INTO parent VALUES ('p1');", true},
      // The child names no parent: SQLite refuses the COMMIT and keeps the transaction open.
      {"the COMMIT is refused", "INSERT INTO parent VALUES ('p1'); INSERT INTO child VALUES ('c1', 'none');", false},
  };
  for (const Case& c : cases) {
    // All runs share one database, so a 'p1' left by one run would also break the next on the
    // primary key.
    for (TransactionKind kind : {TransactionKind::deferred, TransactionKind::immediate}) {
      Status done = in_transaction(db_, kind, [&](sqlite3* db) -> Status {
        Status ran = run_batch(db, c.sql);
        if (ran.ok() && c.fail_after) return fail(500, "work_failed", "the work failed");
        return ran;
      });
      EXPECT_FALSE(done.ok()) << c.name;
      EXPECT_FALSE(open_transaction()) << c.name;
      EXPECT_EQ(rows("parent"), 0) << c.name;
      EXPECT_EQ(rows("child"), 0) << c.name;
    }
  }
}

TEST_F(InTransaction, ThrowingWorkRollsBackAndTheExceptionGoesOn) {
  EXPECT_THROW(in_transaction(db_, TransactionKind::immediate,
                              [](sqlite3* db) -> Status {
                                (void)run_batch(db, "INSERT INTO parent VALUES ('p1');");
                                // Thrown after the insert, so the empty table below proves a
                                // rollback and not merely that nothing was written.
                                throw std::runtime_error("thrown");
                              }),
               std::runtime_error);
  EXPECT_FALSE(open_transaction());
  EXPECT_EQ(rows("parent"), 0);
}

TEST_F(InTransaction, ABeginThatFailsRunsNoWork) {
  // SQLite does not nest BEGIN, so the one inside in_transaction fails and the work is never
  // called.
  ASSERT_TRUE(run_batch(db_, "BEGIN;").ok());  // a transaction the caller already holds
  bool ran = false;
  Status done = in_transaction(db_, TransactionKind::immediate, [&](sqlite3*) -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(done.ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(open_transaction());  // the caller's transaction is the caller's to end
  // ROLLBACK succeeds only while a transaction is open, which confirms that the outer one was left
  // alone.
  ASSERT_TRUE(run_batch(db_, "ROLLBACK;").ok());
}

}  // namespace
}  // namespace pos
