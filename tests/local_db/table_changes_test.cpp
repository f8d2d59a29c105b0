#include "core/local_db/store_lifecycle.h"
#include "core/local_db/table_changes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_key.h"
#include "core/local_db/store_scope.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::TempStoreEnv;

// A kept read is read again exactly when a commit has changed one of its tables: the till's own
// commits, whichever statement made them, and any commit of another connection to the store.
TEST(TableChanges, AKeptReadIsReadAgainOnlyAfterACommitChangesItsTables) {
  TempStoreEnv env;
  const std::filesystem::path scope = env.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE kept (v TEXT)", {}).ok());
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE other (v TEXT)", {}).ok());
  ASSERT_TRUE(execute_sql(scope, "INSERT INTO kept VALUES ('one')", {}).ok());

  int loads = 0;
  auto read = [&]() -> std::string {
    auto kept = read_until_changed(scope, "kept values", {"kept"}, [&]() -> Result<Json> {
      ++loads;
      auto rows = query_rows_json(scope, "SELECT COALESCE(group_concat(v), '') AS v FROM kept", {});
      if (!rows.ok()) return std::move(rows).error();
      return rows->front()["v"];
    });
    return kept.ok() ? (*kept)->get<std::string>() : "failed: " + kept.error().message;
  };
  auto expect = [&](const std::string& value, int loaded, const char* after) {
    EXPECT_EQ(read(), value) << after;
    EXPECT_EQ(loads, loaded) << after;
  };

  expect("one", 1, "the first read");
  expect("one", 1, "nothing changed");
  ASSERT_TRUE(execute_sql(scope, "INSERT INTO other VALUES ('x')", {}).ok());
  expect("one", 1, "another table changed");
  // A transaction that fails rolls its rows back: nothing changed.
  EXPECT_FALSE(with_transaction(scope, {{"INSERT INTO kept VALUES ('lost')", {}},
                                        {"INSERT INTO missing VALUES (1)", {}}})
                   .ok());
  expect("one", 1, "a rolled-back write");
  ASSERT_TRUE(execute_sql(scope, "UPDATE kept SET v = 'two'", {}).ok());
  expect("two", 2, "an update");
  ASSERT_TRUE(execute_sql(scope, "DELETE FROM kept WHERE v = 'two'", {}).ok());
  expect("", 3, "a delete");
  ASSERT_TRUE(execute_sql(scope, "INSERT INTO kept VALUES ('three')", {}).ok());
  expect("three", 4, "an insert");

  {
    Result<DbHandle> outside = open_keyed_connection(store_file_path(scope));
    ASSERT_TRUE(outside.ok()) << outside.error().message;
    ASSERT_EQ(sqlite3_exec(outside->get(), "UPDATE kept SET v = 'four'", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  expect("four", 5, "a commit of another connection");
  clear_cached_state(scope);
  expect("four", 6, "a forgotten store");

  // Inside one scope the store is looked at once for other connections' commits: one made
  // meanwhile is seen by the first read after the scope, while the till's own are seen at once.
  {
    OutsideCommitsSeenOnce one_look;
    expect("four", 6, "the first read of a scope");
    {
      Result<DbHandle> outside = open_keyed_connection(store_file_path(scope));
      ASSERT_TRUE(outside.ok()) << outside.error().message;
      ASSERT_EQ(sqlite3_exec(outside->get(), "UPDATE kept SET v = 'five'", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    expect("four", 6, "another connection's commit inside the scope");
    ASSERT_TRUE(execute_sql(scope, "INSERT INTO other VALUES ('y')", {}).ok());
    expect("four", 6, "another table changed inside the scope");
    ASSERT_TRUE(execute_sql(scope, "INSERT INTO kept VALUES ('six')", {}).ok());
    expect("five,six", 7, "the till's own commit inside the scope");
    clear_cached_state(scope);
    expect("five,six", 8, "a store forgotten inside the scope");
  }
  {
    OutsideCommitsSeenOnce one_look;
    expect("five,six", 8, "nothing changed");
    {
      Result<DbHandle> outside = open_keyed_connection(store_file_path(scope));
      ASSERT_TRUE(outside.ok()) << outside.error().message;
      ASSERT_EQ(sqlite3_exec(outside->get(), "DELETE FROM kept WHERE v = 'six'", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    expect("five,six", 8, "another connection's commit inside the scope");
  }
  expect("five", 9, "another connection's commit, after the scope");
  clear_cached_state(scope);
}

}  // namespace
}  // namespace pos
