#pragma once
// A real store of one industry in a temporary folder, seeded with the default tenant, its store,
// location and register, so that order rows and their lines and tenders can be stored and read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class SaleRowsStore : public ::testing::Test {
 protected:
  void SetUp() override { open_store(1); }

  // Replaces the store with a fresh one of `industry_code`, seeded as above.
  void open_store(int64_t industry_code) {
    static int scopes = 0;
    state_.data_dir =
        env_.scope_dir("industry" + std::to_string(industry_code), "s" + std::to_string(++scopes));
    state_.industry_code = static_cast<uint8_t>(industry_code);
    make_schema_store(state_.data_dir, industry_code);
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) "
        "VALUES ('local-tenant', 'T', 'retail', 0, 0)");
    run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
        "VALUES ('st1', 'local-tenant', 'Main', 0, 0)");
    run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
        "VALUES ('loc1', 'local-tenant', 'st1', 'Floor', 0, 0)");
    run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) "
        "VALUES ('reg1', 'local-tenant', 'loc1', 'Till 1', 0, 0)");
  }

  // The order row as order creation writes it, first in its transaction.
  static StatementEntry order_insert(const std::string& id) {
    return {
        "INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at) VALUES (?1, 'local-tenant', 'reg1', 0, 0, 0, "
        "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
        {id}};
  }
  void seed_order(const std::string& id) {
    Status stored = with_transaction(state_.data_dir, {order_insert(id)});
    ASSERT_TRUE(stored.ok()) << stored.error().message;
  }

  void run(const std::string& sql) {
    auto ran = execute_sql(state_.data_dir, sql, {});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  std::vector<Json> rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto result = query_rows_json(state_.data_dir, sql, params);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : std::vector<Json>{};
  }
  // The one row `sql` finds; an empty object (and a test failure) otherwise.
  Json row(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto found = rows(sql, params);
    EXPECT_EQ(found.size(), 1u) << sql;
    return found.size() == 1 ? found[0] : Json::object();
  }

  TempStoreEnv env_;
  ApiState state_;
};

}  // namespace pos::testing_support
