/*
 * Covers two layers of the audit log: the function that turns the limit text into a number, and
 * the listing that uses it. The parser is called on bare text. The listing is called directly with
 * a hand-built request, without a dispatcher, on rows that each test inserts with SQL. Those rows
 * carry ids and times chosen so that the expected order can come only from the order of insertion.
 */
#include "core/api_runtime/auth_settings/audit_log.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/api_runtime/auth_settings/permission_fixture.h"

namespace pos {
namespace {

constexpr int64_t kSignedMax = std::numeric_limits<int64_t>::max();

// One leading plus and leading zeros are accepted, while a sign alone, a minus, a fraction or
// trailing text gives the fallback of 250. The last row is 2^64, one more than 64 unsigned bits
// can hold, so it falls back instead of being clamped.
TEST(AuditLimit, ReadsAnUnsignedNumberOrFallsBack) {
  const struct {
    std::optional<std::string_view> text;
    int64_t limit;
  } cases[] = {
      {std::nullopt, 250}, {"", 250},   {"+", 250},    {"+5", 5},  {"5", 5},     {"0", 0},
      {"007", 7},          {"-1", 250}, {"ten", 250},  {"5x", 250}, {"1.5", 250}, {"++5", 250},
      {"9223372036854775807", kSignedMax},
      // Beyond the signed range but within 64 unsigned bits: clamped, not dropped.
      {"9223372036854775808", kSignedMax},
      {"18446744073709551615", kSignedMax},
      {"18446744073709551616", 250},
  };
  for (const auto& c : cases) EXPECT_EQ(audit_limit(c.text), c.limit) << c.text.value_or("<none>");
}

class AuditLog : public testing_support::PermissionStoreTest {
 protected:
  Json list(const std::optional<std::string>& limit) {
    ApiRequest request{"GET", "/api/audit", {}, ""};
    // Without a limit the key is left out of the query, so the handler meets a missing parameter
    // and not an empty one.
    if (limit) request.query["limit"] = *limit;
    ApiResponse answer = list_audit_logs(state_, request, {});
    EXPECT_EQ(answer.status, 200);
    return body_of(answer);
  }
};

TEST_F(AuditLog, NewestFirstWithFieldsInStoredOrder) {
  // The log stored last has the smaller created_at, 50 against 100, and is still expected first.
  // Likewise field f9 is stored before f1 and must stay ahead of it.
  run("INSERT INTO audit_logs (id, tenant_id, user_id, event_type, description, created_at) VALUES "
      "('b-first','local-tenant','owner',1,'one',100), ('a-second','local-tenant',NULL,2,'two',50)");
  run("INSERT INTO audit_log_fields (id, tenant_id, audit_log_id, field_name, old_value, new_value, "
      "created_at) VALUES ('f9','local-tenant','a-second','price','1','2',1), "
      "('f1','local-tenant','a-second','name','x','y',1)");
  Json logs = list(std::nullopt);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["id"], "a-second");
  EXPECT_EQ(logs[0]["eventType"], 2);
  EXPECT_EQ(logs[0]["userId"], nullptr);
  ASSERT_EQ(logs[0]["fields"].size(), 2u);
  EXPECT_EQ(logs[0]["fields"][0]["fieldName"], "price");
  EXPECT_EQ(logs[0]["fields"][0]["valueType"], "text");
  EXPECT_EQ(logs[0]["fields"][1]["fieldName"], "name");
  EXPECT_EQ(logs[1]["id"], "b-first");
  EXPECT_EQ(logs[1]["fields"], Json::array());
}

TEST_F(AuditLog, LimitParameter) {
  // 260 rows are ten more than the fallback, so a limit that fell back (250) can be told from one
  // that was clamped (260).
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 260) "
      "INSERT INTO audit_logs (id, tenant_id, event_type, description, created_at) "
      "SELECT printf('log-%03d', i), 'local-tenant', 1, 'd', i FROM n");
  const struct {
    std::optional<std::string> limit;
    size_t count;
  } cases[] = {
      {std::nullopt, 250}, {"+5", 5}, {"0", 0}, {"-1", 250}, {"ten", 250},
      {"9223372036854775808", 260}, {"18446744073709551615", 260},
  };
  for (const auto& c : cases) {
    Json logs = list(c.limit);
    EXPECT_EQ(logs.size(), c.count) << c.limit.value_or("<none>");
    // A limit of 0 gives an empty list, which has no first entry to check.
    if (!logs.empty()) {
      EXPECT_EQ(logs[0]["id"], "log-260");
    }
  }
}

}  // namespace
}  // namespace pos
