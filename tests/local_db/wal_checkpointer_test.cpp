#include "core/local_db/store_lifecycle.h"
#include "core/local_db/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::TempStoreEnv;

int64_t pragma_number(const std::filesystem::path& scope, const std::string& name) {
  auto rows = query_rows_json(scope, "PRAGMA " + name, {});
  if (!rows.ok() || rows->empty()) return -1;
  return rows->front().begin()->get<int64_t>();
}

// A store connection never folds its log inside a COMMIT (nor maps the encrypted file); the
// checkpointer folds the log into the store file on its own connection.
TEST(WalCheckpointer, CommitsLeaveTheLogToTheCheckpointer) {
  TempStoreEnv env;
  const std::filesystem::path scope = env.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE filler (v TEXT)", {}).ok());
  EXPECT_EQ(pragma_number(scope, "wal_autocheckpoint"), 0);
  EXPECT_EQ(pragma_number(scope, "mmap_size"), 0);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(execute_sql(scope, "INSERT INTO filler VALUES (?1)", {std::string(3000, 'f')}).ok());
  }
  // However much of the log the background thread has folded meanwhile, a pass folds the rest.
  ASSERT_TRUE(checkpoint_stores_now().ok());
  EXPECT_GT(std::filesystem::file_size(store_file_path(scope)), 6u << 20);
  clear_cached_state(scope);
}

}  // namespace
}  // namespace pos
