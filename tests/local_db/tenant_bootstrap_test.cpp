/*
 * Runs bootstrap_tenant_database on the pending onboarding scope of a temporary app data folder,
 * then checks what it left: rows read back through SQL, tables laid down, and the industry file
 * beside the scopes. The tests start from one sample tenant and change the fields they are about.
 * The active industry code outlives a call, so it is set to 0 before the first bootstrap; whether
 * it is 0 decides between laying down a schema and writing rows alone. Later tests bootstrap the
 * same store twice to show which data survives a repeat and what a refused commit leaves behind.
 */
#include "core/local_db/tenant_bootstrap.h"

#include <gtest/gtest.h>

#include "core/app/active_industry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;

// The apostrophes in the tenant name and the display name would end a quoted SQL literal early, so
// reading both back unchanged shows that the values reach the store intact. Industry code 3 comes
// back from the store as "salon".
TenantBootstrap salon_tenant() {
  TenantBootstrap b;
  b.tenant_id = "tenant-1";
  b.tenant_name = "Corner's Best";
  b.store_id = "store-1";
  b.store_name = "Main Street";
  b.location_id = "location-1";
  b.register_id = "register-1";
  b.register_name = "Front desk";
  b.user_id = "user-1";
  b.user_email = "owner@example.com";
  b.user_display_name = "O'Neil";
  b.password_hash = "pbkdf2$hash";
  b.refresh_token = "refresh-token-text";
  b.onboarding_state = "completed";
  b.industry_code = 3;
  b.revenue_authority = 1;
  return b;
}

// A failed query marks the test as failed but does not stop it. The null value returned then dumps
// as "null", which matches none of the expected row texts.
Json rows(const fs::path& scope, const std::string& sql) {
  auto result = query_rows_json(scope, sql, {});
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? Json(*result) : Json();
}

// The name is pasted into the SQL text, so it must be a plain literal without quotes. A failed
// query also reads as "no such table", but rows() has already failed the test by then.
bool has_table(const fs::path& scope, const std::string& table) {
  return !rows(scope, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'").empty();
}

TEST(TenantBootstrapTest, OnboardingScopeGetsTheIndustrySchemaAndRecordsTheIndustry) {
  TempStoreEnv env;
  // With no industry active yet, the bootstrap lays down the schema of the tenant's own industry;
  // a code left over from earlier work would make it write rows only.
  set_active_industry_code(0);
  fs::path scope = env.scope_dir("_onboarding", "_pending");
  auto store = bootstrap_tenant_database(scope, salon_tenant());
  ASSERT_TRUE(store.ok()) << store.error().message;
  EXPECT_EQ(*store, scope / "pos-local.sqlite");
  EXPECT_TRUE(has_table(scope, "appointments"));
  EXPECT_EQ(read_whole_file(env.app_data_dir() / "active-industry.txt"), "3");
  EXPECT_EQ(active_industry_code(), 3);
  // The keys come out in camel case and in alphabetical order, not in the order of the SELECT:
  // name is asked for first but printed last.
  EXPECT_EQ(rows(scope, "SELECT name, industry, industry_code FROM tenants").dump(),
            R"([{"industry":"salon","industryCode":3,"name":"Corner's Best"}])");
  EXPECT_EQ(rows(scope, "SELECT display_name, role, require_password_change FROM users").dump(),
            R"([{"displayName":"O'Neil","requirePasswordChange":0,"role":1}])");
  // The write-ahead log may be absent or empty. Either way the rows just written are in the store
  // file itself, so that file is complete without its log.
  EXPECT_FALSE(fs::exists(scope / "pos-local.sqlite-wal") &&
               fs::file_size(scope / "pos-local.sqlite-wal") > 0);
}

TEST(TenantBootstrapTest, KnownIndustryWritesRowsOnly) {
  TempStoreEnv env;
  set_active_industry_code(0);
  fs::path scope = env.scope_dir("_onboarding", "_pending");
  TenantBootstrap b = salon_tenant();
  b.industry_code = 1;
  ASSERT_TRUE(bootstrap_tenant_database(scope, b).ok());  // lays down the retail schema
  ASSERT_EQ(active_industry_code(), 1);
  // With the file gone, its absence after the second call proves that call did not write it; the
  // active code stays 1 in memory.
  fs::remove(env.app_data_dir() / "active-industry.txt");

  // Code 1 is already active, so this call changes only rows: the tenant becomes salon with code
  // 3, while the schema stays retail, without appointments, and the active code stays 1.
  b.industry_code = 3;
  auto store = bootstrap_tenant_database(scope, b);
  ASSERT_TRUE(store.ok()) << store.error().message;
  EXPECT_FALSE(fs::exists(env.app_data_dir() / "active-industry.txt"));
  EXPECT_FALSE(has_table(scope, "appointments"));
  EXPECT_EQ(active_industry_code(), 1);
  EXPECT_EQ(rows(scope, "SELECT industry, industry_code FROM tenants").dump(),
            R"([{"industry":"salon","industryCode":3}])");
}

TEST(TenantBootstrapTest, UnknownIndustryCodeGetsRetail) {
  TempStoreEnv env;
  set_active_industry_code(0);
  fs::path scope = env.scope_dir("_onboarding", "_pending");
  TenantBootstrap b = salon_tenant();
  // An unknown code is kept as given but treated as retail: the file holds "9", reading it back as
  // an industry gives nothing, and the tenant row pairs "retail" with 9.
  b.industry_code = 9;
  ASSERT_TRUE(bootstrap_tenant_database(scope, b).ok());
  EXPECT_EQ(read_whole_file(env.app_data_dir() / "active-industry.txt"), "9");
  EXPECT_EQ(read_active_industry(env.app_data_dir()), std::nullopt);
  EXPECT_TRUE(has_table(scope, "orders"));
  EXPECT_EQ(rows(scope, "SELECT industry, industry_code FROM tenants").dump(),
            R"([{"industry":"retail","industryCode":9}])");
}

TEST(TenantBootstrapTest, RegisterTerminalAndRefreshTokenShareTheirIds) {
  TempStoreEnv env;
  set_active_industry_code(0);
  fs::path scope = env.scope_dir("_onboarding", "_pending");
  ASSERT_TRUE(bootstrap_tenant_database(scope, salon_tenant()).ok());
  // The join yields a row only if a terminal has the register's id, so a single result shows the
  // pair, and the register's name has become the terminal's display name.
  EXPECT_EQ(rows(scope, "SELECT r.id AS register_id, t.id AS terminal_id, t.display_name "
                        "FROM registers r JOIN terminals t ON t.id = r.id")
                .dump(),
            R"([{"displayName":"Front desk","registerId":"register-1","terminalId":"register-1"}])");
  // The token's id is derived from the user: user-1 gives refresh-user-1. Comparing the difference
  // of the two times keeps the check independent of the clock.
  EXPECT_EQ(rows(scope, "SELECT id, user_id, token, expires_at - created_at AS lifetime FROM refresh_tokens")
                .dump(),
            R"([{"id":"refresh-user-1","lifetime":2592000000,"token":"refresh-token-text","userId":"user-1"}])");
  EXPECT_EQ(rows(scope, "SELECT id, state, tenant_id FROM onboarding_state").dump(),
            R"([{"id":1,"state":"completed","tenantId":"tenant-1"}])");
}

TEST(TenantBootstrapTest, BootstrappingAgainKeepsOrdersAndTheirLines) {
  TempStoreEnv env;
  set_active_industry_code(0);
  fs::path scope = env.scope_dir("_onboarding", "_pending");
  TenantBootstrap b = salon_tenant();
  // Code 1 brings the retail schema, which has the orders and order_items tables filled below.
  b.industry_code = 1;
  ASSERT_TRUE(bootstrap_tenant_database(scope, b).ok());
  // The order hangs on the tenant and register rows the bootstrap wrote, and the line on the
  // order. If a repeat deleted and reinserted those rows instead of updating them, dependent rows
  // could be lost with them.
  ASSERT_TRUE(with_transaction(scope, {
      {"INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, total_amount, "
       "created_at, updated_at) VALUES ('order-1', 'tenant-1', 'register-1', 10, 0, 10, 1, 1)", {}},
      {"INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
       "quantity, line_total, created_at) VALUES ('line-1', 'tenant-1', 'order-1', 'p', 'Tea', 10, "
       "1, 10, 1)", {}},
  }).ok());

  // The new name proves that the second call really wrote the tenant row, so the unchanged counts
  // are not just the result of a call that did nothing.
  b.tenant_name = "Renamed";
  auto again = bootstrap_tenant_database(scope, b);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(rows(scope, "SELECT count(*) AS n FROM orders").dump(), R"([{"n":1}])");
  EXPECT_EQ(rows(scope, "SELECT count(*) AS n FROM order_items").dump(), R"([{"n":1}])");
  EXPECT_EQ(rows(scope, "SELECT name FROM tenants").dump(), R"([{"name":"Renamed"}])");
  EXPECT_EQ(rows(scope, "SELECT count(*) AS n FROM onboarding_state").dump(), R"([{"n":1}])");
}

TEST(TenantBootstrapTest, CommitRefusedByAForeignKeyLeavesNothingOpen) {
  TempStoreEnv env;
  set_active_industry_code(0);
  fs::path scope = env.scope_dir("_onboarding", "_pending");
  TenantBootstrap b = salon_tenant();
  b.industry_code = 1;
  ASSERT_TRUE(bootstrap_tenant_database(scope, b).ok());
  // Every later tenant write also writes a store of a tenant that does not exist; with foreign
  // keys deferred the violation surfaces only at COMMIT.
  ASSERT_TRUE(execute_sql(scope,
                          "CREATE TRIGGER orphan_store AFTER UPDATE ON tenants BEGIN "
                          "INSERT INTO stores (id, tenant_id, name, is_active, created_at, updated_at) "
                          "VALUES ('orphan', 'no-such-tenant', 'x', 1, 0, 0); END",
                          {})
                  .ok());
  // The first bootstrap inserted the tenant, so this one updates the row and fires the trigger.
  // Its orphan store passes the statement itself and is refused at COMMIT.
  b.tenant_name = "Not kept";
  auto refused = bootstrap_tenant_database(scope, b);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("FOREIGN KEY constraint failed"), std::string::npos)
      << refused.error().message;
  // A transaction left open by the refused commit would make this one fail, either at its BEGIN on
  // the same connection or at its write lock on another. The old tenant name below shows the
  // rollback.
  EXPECT_TRUE(with_transaction(scope, {{"DROP TRIGGER orphan_store", {}}}).ok());
  EXPECT_EQ(rows(scope, "SELECT name FROM tenants").dump(), R"([{"name":"Corner's Best"}])");
}

}  // namespace
}  // namespace pos
