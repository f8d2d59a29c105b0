#pragma once
// A pharmacy store with tenant 'local-tenant', its store and location 'l1', the clock pinned and
// the till's industry set to pharmacy; handlers are called with plain arguments.
#include <string>
#include <utility>

#include "core/api_runtime/api_types.h"
#include "core/app/active_industry.h"
#include "core/base/json.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos::testing_support {

class PharmacyStoreTest : public IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    industry_before_ = active_industry_code();
    set_active_industry_code(2);
    make_store(2);
    for (const char* seed : {
             "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
             "('local-tenant', 'T', 'pharmacy', 1, 1)",
             "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES "
             "('s1', 'local-tenant', 'S', 1, 1)",
             "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) "
             "VALUES ('l1', 'local-tenant', 's1', 'L', 1, 1)",
         }) {
      run(seed);
    }
  }
  void TearDown() override {
    set_active_industry_code(industry_before_);
    IndustryStoreTest::TearDown();
  }

  static ApiRequest request(std::string method, std::string body) {
    return ApiRequest{std::move(method), "/api/pharmacy", {}, std::move(body)};
  }
  static Json body_of(const ApiResponse& answer) {
    return Json::parse(answer.body, nullptr, false);
  }

  int64_t industry_before_ = kIndustryUnset;
};

}  // namespace pos::testing_support
