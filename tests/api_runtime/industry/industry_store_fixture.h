#pragma once
// A scratch store of one industry for the record engine's tests: the clock pinned at
// kPinnedTime, statements run and rows read with the test failing on a store error.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/local_db/sql_helpers.h"
#include "platform/clock.h"
#include "tests/support/schema_store.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

inline constexpr const char* kPinnedTime = "2023-11-14T22:13:20Z";

class IndustryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_wall_clock_for_tests(
        [] { return platform::ticks_from_unix_ms(1700000000000); });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // The store of the industry, laid down empty.
  void make_store(int64_t industry) {
    state_.data_dir = env_.scope_dir();
    make_schema_store(state_.data_dir, industry);
  }
  // The store of the industry with the tenant and the default location the record engine stamps.
  void make_seeded_store(int64_t industry) {
    make_store(industry);
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
             "('local-tenant', 'T', 'hotel', 1, 1)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES "
             "('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
             "VALUES ('local-store-main', 'local-tenant', 's1', 'L', 1, 1)",
         }) {
      run(seed);
    }
  }
  void run(const std::string& sql) {
    auto ran = execute_sql(state_.data_dir, sql, {});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  Json rows(const std::string& sql) {
    auto result = query_rows_json(state_.data_dir, sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json();
  }

  TempStoreEnv env_;
  ApiState state_;
};

}  // namespace pos::testing_support
