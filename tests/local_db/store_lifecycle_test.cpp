// A store whose files were removed (the factory reset, the onboarding reset) stays removed: no
// store call that learnt of it before, and no background work after, brings a file back; only
// work for the till's user lays a new store down, as on a fresh till.
#include "core/local_db/store_lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/wal_checkpointer.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

Status status_of(Result<int64_t> done) {
  if (!done.ok()) return std::move(done).error();
  return {};
}

class StoreRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE t (n INTEGER)", {}).ok());
    ASSERT_TRUE(execute_sql(scope_, "INSERT INTO t VALUES (1)", {}).ok());
  }
  bool any_store_file() const {
    for (const auto& path : store_file_paths(store_file_path(scope_))) {
      if (fs::exists(path)) return true;
    }
    return false;
  }
  TempStoreEnv env_;
  fs::path scope_;
};

TEST_F(StoreRemovalTest, AUseThatLearntOfTheStoreBeforeItsRemovalCreatesNothing) {
  // A worker that passed the initialised check just before the reset, and uses the store after it.
  Result<std::shared_ptr<const StoreLocation>> learnt = initialized_store(scope_);
  ASSERT_TRUE(learnt.ok());
  ASSERT_TRUE(delete_local_store_files(scope_).ok());
  ASSERT_FALSE(any_store_file());

  Result<int64_t> late = with_store_location(**learnt, [](sqlite3* db) -> Result<int64_t> {
    return static_cast<int64_t>(sqlite3_changes(db));
  });
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(is_store_removed(late.error())) << late.error().message;
  EXPECT_EQ(late.error().http_status, 503);
  EXPECT_TRUE(checkpoint_stores_now().ok());
  // A document read finds no store, as on a till that was never set up.
  Result<std::optional<Json>> session = read_document(scope_, "auth");
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_FALSE(session->has_value());
  EXPECT_FALSE(any_store_file());
}

TEST_F(StoreRemovalTest, OnlyWorkForTheUserLaysTheRemovedStoreDownAgain) {
  ASSERT_TRUE(delete_local_store_files(scope_).ok());
  const std::function<Status()> background_calls[] = {
      [&] { return status_of(execute_sql(scope_, "CREATE TABLE t (n INTEGER)", {})); },
      [&] { return write_document(scope_, "auth", Json::object()); },
      [&] {
        BackgroundStoreWork background;
        return status_of(execute_sql(scope_, "SELECT 1", {}));
      },
  };
  for (const auto& call : background_calls) {
    Status done;
    std::thread worker([&] { done = call(); });
    worker.join();
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(is_store_removed(done.error())) << done.error().message;
    EXPECT_FALSE(any_store_file());
  }
  Result<bool> opened = open_local_store(scope_);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(*opened);

  {
    UserStoreWork for_user;
    ASSERT_TRUE(execute_sql(scope_, "CREATE TABLE t (n INTEGER)", {}).ok());
  }
  EXPECT_TRUE(fs::exists(store_file_path(scope_)));
  // A new store: nothing of the removed one is in it, and background work uses it again.
  auto rows = query_rows_json(scope_, "SELECT count(*) AS n FROM t", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ((*rows)[0]["n"], 0);
}

TEST_F(StoreRemovalTest, RemovingAStoreThatIsAlreadyGoneSucceedsAndKeepsItRemoved) {
  ASSERT_TRUE(delete_local_store_files(scope_).ok());
  ASSERT_TRUE(delete_local_store_files(scope_).ok());
  Status refused = status_of(execute_sql(scope_, "SELECT 1", {}));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(is_store_removed(refused.error()));
  EXPECT_FALSE(any_store_file());
}

}  // namespace
}  // namespace pos
