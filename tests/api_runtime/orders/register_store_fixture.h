#pragma once
// A store of one industry holding what a till's registers hang off, for calling handlers directly:
// the till's tenant "local-tenant" and a second tenant "t2", locations "L1" and "L2" and registers
// "R" and "R2" (both at L1). Rows are seeded and read with plain SQL.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"
#include "core/app/active_industry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class RegisterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { open_store(4); }
  void TearDown() override { set_active_industry_code(industry_before_); }

  // A fresh store of `industry` (1 retail, 4 restaurant).
  void open_store(int64_t industry) {
    state_.data_dir = env_.scope_dir("industry-" + std::to_string(industry), "scope");
    state_.industry_code = static_cast<uint8_t>(industry);
    make_schema_store(state_.data_dir, industry);
    set_active_industry_code(industry);
    for (const char* tenant : {"local-tenant", "t2"}) {
      run("INSERT INTO tenants (id, name, industry, created_at, updated_at) "
          "VALUES (?1, 'Shop', 'restaurant', 0, 0)",
          {tenant});
    }
    run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) "
        "VALUES ('S1', 'local-tenant', 'Main', 0, 0)");
    for (const char* location : {"L1", "L2"}) {
      run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
          "VALUES (?1, 'local-tenant', 'S1', ?1, 0, 0)",
          {location});
    }
    for (const char* register_id : {"R", "R2"}) {
      run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) "
          "VALUES (?1, 'local-tenant', 'L1', ?1, 0, 0)",
          {register_id});
    }
  }

  // The handler's answer to a request with this body, query and path parameter `id`.
  ApiResponse call(RouteHandler handler, const std::string& body = {},
                   std::map<std::string, std::string> query = {}, const std::string& id = {}) {
    RouteArgs args;
    if (!id.empty()) args.params.emplace_back("id", id);
    return handler(state_, ApiRequest{"GET", "/api", std::move(query), body}, args);
  }
  static Json json_of(const ApiResponse& response) {
    return Json::parse(response.body, nullptr, false);
  }

  void run(const std::string& sql, const WriteParams& params = {}) {
    auto ran = execute_sql(state_.data_dir, sql, params);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  Json rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto result = query_rows_json(state_.data_dir, sql, params);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json::array();
  }

  TempStoreEnv env_;
  ApiState state_;
  int64_t industry_before_ = active_industry_code();
};

}  // namespace pos::testing_support
