#pragma once
// What the customer route tests share on a started till: answers as JSON, direct reads and
// writes of its store, and the seeded customers C (100 points, 300 cents) and D (none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {

inline std::string error_of(const TestResponse& response) {
  Json body = json_of(response);
  return body.is_object() ? body.value("error", std::string()) : std::string();
}

inline void run(const OnboardedTill& till, const std::string& sql) {
  auto ran = execute_sql(till.scope_dir(), sql, {});
  ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
}

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Customers C and D of the till's tenant, C back at 100 points and 300 cents each call.
inline void seed_customers(const OnboardedTill& till) {
  run(till, "INSERT INTO customers (id, tenant_id, first_name, last_name, loyalty_points, "
            "store_credit_cents, created_at, updated_at) VALUES "
            "('C', '" + till.tenant_id() + "', 'Cara', 'Khan', 100, 300, 0, '2024-01-02T00:00:00Z'), "
            "('D', '" + till.tenant_id() + "', 'Dawood', '', 0, 0, 0, '2024-01-01T00:00:00Z') "
            "ON CONFLICT(id) DO UPDATE SET loyalty_points = excluded.loyalty_points, "
            "store_credit_cents = excluded.store_credit_cents");
}

}  // namespace pos::testing_support
