// in_transaction on a tenant store's shared connection, as the route handlers use it.
#include "core/local_db/transaction.h"

#include <gtest/gtest.h>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

// One transaction on the store's held connection, the way handlers run their writes.
template <typename Work>
Status in_store_transaction(const fs::path& scope_dir, TransactionKind kind, Work&& work) {
  // Both lambdas hold references only, which is enough because the work has run by the time its
  // Status is returned from here.
  return with_connection(scope_dir,
                         [&](sqlite3* db) { return in_transaction(db, kind, work); });
}

class StoreTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    ASSERT_TRUE(execute_sql(scope_,
                            "CREATE TABLE parents (id TEXT PRIMARY KEY NOT NULL)",
                            {})
                    .ok());
    // The deferred foreign key lets a child with an unknown parent be inserted and has SQLite
    // check it at commit. Without the deferral the insert itself would fail, and the test of a
    // refused commit would never reach the commit.
    ASSERT_TRUE(execute_sql(scope_,
                            "CREATE TABLE children (id TEXT PRIMARY KEY NOT NULL, parent_id TEXT "
                            "REFERENCES parents(id) DEFERRABLE INITIALLY DEFERRED)",
                            {})
                    .ok());
  }
  // Reads after the transaction has ended, so it shows what was really committed. An empty table
  // gives [], whereas a failed read gives null and can't pass for an empty table. The table name
  // is pasted into the SQL, so pass fixed names only.
  Json ids(const std::string& table) {
    auto rows = query_rows_json(scope_, "SELECT id FROM " + table + " ORDER BY id", {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? Json(*rows) : Json();
  }
  // Reduces the result to a Status, so work can return it directly and a failed statement becomes
  // the transaction's own error.
  static Status insert(sqlite3* db, const std::string& sql, const WriteParams& params) {
    Result<int64_t> ran = execute_on(db, sql, params);
    if (!ran.ok()) return std::move(ran).error();
    return {};
  }

  TempStoreEnv env_;
  fs::path scope_;
};

TEST_F(StoreTransactionTest, WorkThatSucceedsIsCommittedAndSeesItsOwnWrites) {
  for (TransactionKind kind : {TransactionKind::immediate, TransactionKind::deferred}) {
    std::string id = kind == TransactionKind::immediate ? "a" : "b";
    Status done = in_store_transaction(scope_, kind, [&](sqlite3* db) -> Status {
      if (Status s = insert(db, "INSERT INTO parents (id) VALUES (?1)", {id}); !s.ok()) return s;
      // Runs on the same connection inside the open transaction, the only place where the
      // uncommitted row can be seen.
      Result<std::vector<Json>> seen = query_rows_on(db, "SELECT id FROM parents WHERE id = ?1", {id});
      if (!seen.ok() || seen->size() != 1) return fail("own write not visible");
      return {};
    });
    ASSERT_TRUE(done.ok()) << done.error().message;
  }
  EXPECT_EQ(ids("parents"), Json::parse(R"([{"id":"a"},{"id":"b"}])"));
}

// Covers both ways for work to fail: returning an error of its own after a good insert, and
// passing on a statement's error. The empty table at the end proves that 'kept?' and the first 'x'
// were both undone.
TEST_F(StoreTransactionTest, FailedWorkIsRolledBackAndItsErrorComesBackUnchanged) {
  Status refused = in_store_transaction(scope_, TransactionKind::immediate, [&](sqlite3* db) -> Status {
    if (Status s = insert(db, "INSERT INTO parents (id) VALUES ('kept?')", {}); !s.ok()) return s;
    return fail(409, "already_done", "Someone else won.");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().http_status, 409);
  EXPECT_EQ(refused.error().code, "already_done");
  EXPECT_EQ(refused.error().message, "Someone else won.");

  Status failed_statement = in_store_transaction(scope_, TransactionKind::immediate, [&](sqlite3* db) {
    Status first = insert(db, "INSERT INTO parents (id) VALUES ('x')", {});
    if (!first.ok()) return first;
    return insert(db, "INSERT INTO parents (id) VALUES ('x')", {});
  });
  ASSERT_FALSE(failed_statement.ok());
  EXPECT_NE(failed_statement.error().message.find("UNIQUE"), std::string::npos);
  EXPECT_EQ(ids("parents"), Json::array());
}

// The insert succeeds and only COMMIT fails. SQLite keeps the transaction open after such a
// refusal, so in_transaction has to roll back itself; otherwise later users of the shared
// connection would write into the leftover transaction.
TEST_F(StoreTransactionTest, ACommitTheStoreRefusesRollsBackAndLeavesNothingOpen) {
  Status refused = in_store_transaction(scope_, TransactionKind::immediate, [&](sqlite3* db) {
    return insert(db, "INSERT INTO children (id, parent_id) VALUES ('c', 'missing')", {});
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("FOREIGN KEY"), std::string::npos)
      << refused.error().message;
  EXPECT_EQ(ids("children"), Json::array());
  // The shared connection is back in autocommit: a later statement stands on its own.
  ASSERT_TRUE(execute_sql(scope_, "INSERT INTO parents (id) VALUES ('p')", {}).ok());
  Status open = with_connection(scope_, [](sqlite3* db) -> Status {
    // SQLite returns 0 here while a transaction is open on the connection.
    if (sqlite3_get_autocommit(db) == 0) return fail("a transaction is still open");
    return {};
  });
  EXPECT_TRUE(open.ok()) << open.error().message;
  EXPECT_EQ(ids("parents"), Json::parse(R"([{"id":"p"}])"));
}

}  // namespace
}  // namespace pos
