/*
 * Checks which HTTP status a failed store statement is answered with. The statements run against a
 * real store, so SQLite's own error texts reach store_refusal_status, and the status must tell a
 * fault in the request (400 or 409) from a fault of the till (500). For a missing table the active
 * industry decides as well, through the tables its schema bundle defines.
 */
#include "core/local_db/store_refusal.h"

#include <gtest/gtest.h>

#include "core/app/active_industry.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"

namespace pos {
namespace {

class StoreRefusal : public testing_support::TenantStoreTest {};

// The store's own refusals, with SQLite's real texts: the request's data is at fault (400), or it
// clashes with what is stored (409).
TEST_F(StoreRefusal, RefusalsForTheRequestsDataAreTheCallersFault) {
  struct Case {
    const char* name;
    const char* sql;
    uint16_t status;
  };
  // The tenant t1 is already in the fixture's store, which is what makes its insert a clash. The
  // two users have different ids but share tenant and email, so only the unique index can refuse
  // them.
  const Case cases[] = {
      {"foreign key naming no row",
       "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', 'nope', 'S', 0, 0)", 400},
      {"NOT NULL", "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t2', NULL, 'retail', 0, 0)",
       400},
      {"CHECK", "INSERT INTO auth_session (id, updated_at) VALUES (2, 0)", 400},
      {"datatype mismatch", "INSERT INTO auth_session (id, updated_at) VALUES ('one', 0)", 400},
      {"primary key clash", "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', 'retail', 0, 0)",
       409},
      {"unique index clash",
       "INSERT INTO users (id, tenant_id, email, display_name, password_hash, role, created_at, updated_at) "
       "VALUES ('u1', 't1', 'a@x', 'A', 'h', 3, 0, 0), ('u2', 't1', 'a@x', 'B', 'h', 3, 0, 0)",
       409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<int64_t> ran = execute_sql(scope_, c.sql, {});
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(store_refusal_status(ran.error()), c.status) << ran.error().message;
    // The status and the text come from the store's error; only the code is the caller's.
    Error answer = store_write_refusal(ran.error(), "tenant_write_failed");
    EXPECT_EQ(answer.http_status, c.status);
    EXPECT_EQ(answer.code, "tenant_write_failed");
    EXPECT_EQ(answer.message, ran.error().message);
  }
}

// A table the industry's layout lacks is a request for what this till does not keep; a table or
// column the layout has but the store lost is the till's own failure.
TEST_F(StoreRefusal, AMissingTableIsTheCallersOnlyWhenTheIndustryHasNone) {
  // The active industry is shared by the whole process, so it is put back at the end.
  const int64_t before = active_industry_code();
  set_active_industry_code(1);  // retail: no hotel rooms
  ASSERT_TRUE(execute_sql(scope_, "DROP TABLE IF EXISTS rooms", {}).ok());
  ASSERT_TRUE(execute_sql(scope_, "DROP TABLE IF EXISTS products", {}).ok());
  struct Case {
    const char* sql;
    uint16_t status;
  };
  // Both tables are gone from the store, so only the layout tells them apart: retail has no rooms
  // (400) but should have products (500). The tenants table is there and lacks just the column.
  const Case cases[] = {
      {"INSERT INTO rooms (id) VALUES ('r1')", 400},
      {"INSERT INTO products (id) VALUES ('p1')", 500},
      {"INSERT INTO tenants (id, colour) VALUES ('t3', 'red')", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Result<int64_t> ran = execute_sql(scope_, c.sql, {});
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(store_refusal_status(ran.error()), c.status) << ran.error().message;
  }
  // The same statement on the same store now gives 500 instead of 400.
  set_active_industry_code(5);  // hotel keeps rooms: a lost rooms table is a damaged store
  Result<int64_t> ran = execute_sql(scope_, "INSERT INTO rooms (id) VALUES ('r1')", {});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(store_refusal_status(ran.error()), 500) << ran.error().message;
  set_active_industry_code(before);
}

TEST(SchemaBundles, KnowWhichTablesAnIndustryKeeps) {
  EXPECT_TRUE(schema_bundle_defines_table(1, "inventory_levels"));
  // Table names match in any case but only as a whole, so "inventory" does not match
  // inventory_levels.
  EXPECT_TRUE(schema_bundle_defines_table(1, "INVENTORY_LEVELS"));
  EXPECT_FALSE(schema_bundle_defines_table(7, "inventory_levels"));
  EXPECT_FALSE(schema_bundle_defines_table(1, "inventory"));
}

TEST(StoreRefusalStatus, TheTillsOwnFailuresStay500AndAKnownStatusIsKept) {
  EXPECT_EQ(store_refusal_status(fail("database is locked")), 500);
  EXPECT_EQ(store_refusal_status(fail("disk I/O error")), 500);
  EXPECT_EQ(store_refusal_status(fail("poisoned lock: another task failed inside")), 500);
  // The text alone would mean a clash, 409, but an error that already carries a status keeps it.
  EXPECT_EQ(store_refusal_status(fail(503, "native_api_local_database_unavailable", "UNIQUE constraint failed")), 503);
}

}  // namespace
}  // namespace pos
