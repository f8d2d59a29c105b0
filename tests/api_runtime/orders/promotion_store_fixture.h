#pragma once
// A store of one industry with its tenant row, for calling the promotion handlers directly: the
// requests, the answers as JSON, and direct seeds and reads of the promotions table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/app/active_industry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class PromotionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { open_store(1); }
  void TearDown() override { set_active_industry_code(industry_before_); }

  // A fresh store of `industry` (1 retail, 4 restaurant) with the tenant of a till that has not
  // been onboarded, which the handlers write under.
  void open_store(int64_t industry) {
    state_.data_dir = env_.scope_dir("industry-" + std::to_string(industry), "scope");
    state_.industry_code = static_cast<uint8_t>(industry);
    make_schema_store(state_.data_dir, industry);
    set_active_industry_code(industry);
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) "
        "VALUES ('local-tenant', 'Shop', 'retail', 0, 0)");
  }

  static ApiRequest request(const std::string& method, const std::string& body,
                            std::map<std::string, std::string> query = {}) {
    return ApiRequest{method, "/api/promotions", std::move(query), body};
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
  int64_t promotion_count() {
    Json counted = rows("SELECT COUNT(*) AS n FROM promotions");
    return counted.empty() ? -1 : counted[0]["n"].get<int64_t>();
  }

  // Each member of `expected` equals the same member of `actual`.
  static void expect_members(const Json& actual, const Json& expected) {
    for (const auto& [key, value] : expected.items()) {
      Json member = actual.is_object() && actual.contains(key) ? actual.at(key) : Json("(absent)");
      EXPECT_EQ(member, value) << key << " of " << actual.dump();
    }
  }

  TempStoreEnv env_;
  ApiState state_;
  int64_t industry_before_ = active_industry_code();
};

}  // namespace pos::testing_support
