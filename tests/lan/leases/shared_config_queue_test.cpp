/*
 * Tests the queue that holds shared settings until the leader applies them, and the write policy
 * that sends changes there. Queueing stores one row per entity type and id, and a row counts as
 * pending while applied_at is null. The tests play the leader's part by updating applied_at
 * directly.
 */
#include "core/lan/leases/shared_config_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lan/leases/write_path_policy.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

class SharedConfigQueueTest : public testing_support::SettingsStoreTest {
 protected:
  // The fixed order by change_id lets tests address rows by index.
  std::vector<Json> queue() {
    return rows("SELECT change_id, entity_type, entity_id, payload, queued_at, applied_at, "
                "last_error FROM lan_shared_config_queue ORDER BY change_id");
  }
};

// The change id is built from type and id, "tenantSettings:tax", so a second change to tax
// replaces the first row's payload instead of adding a row.
TEST_F(SharedConfigQueueTest, OneRowPerEntityHoldingTheNewestValue) {
  EXPECT_EQ(count_pending_shared_config(state_), 0);
  ASSERT_TRUE(queue_shared_config_change(state_, "tenantSettings", "tax",
                                         Json{{"universalRate", 0.17}, {"mode", "universal_override"}})
                  .ok());
  std::vector<Json> first = queue();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["changeId"], "tenantSettings:tax");
  EXPECT_EQ(first[0]["entityType"], "tenantSettings");
  EXPECT_EQ(first[0]["entityId"], "tax");
  // The stored text has its keys in alphabetical order, not in the order they were given above.
  EXPECT_EQ(first[0]["payload"], R"({"mode":"universal_override","universalRate":0.17})");
  EXPECT_TRUE(first[0]["queuedAt"].is_number_integer());
  EXPECT_TRUE(first[0]["appliedAt"].is_null());
  EXPECT_EQ(count_pending_shared_config(state_), 1);

  // Once the leader applied it the row no longer counts; a later change makes it pending again
  // with the later value, and its last publish error is forgotten.
  run("UPDATE lan_shared_config_queue SET applied_at = 5, last_error = 'ERR_NOT_LEADER'");
  EXPECT_EQ(count_pending_shared_config(state_), 0);
  ASSERT_TRUE(
      queue_shared_config_change(state_, "tenantSettings", "tax", Json{{"mode", "per_product"}}).ok());
  std::vector<Json> second = queue();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["payload"], R"({"mode":"per_product"})");
  EXPECT_TRUE(second[0]["appliedAt"].is_null());
  EXPECT_TRUE(second[0]["lastError"].is_null());
  // Not strictly greater, since both changes can fall in the same clock tick.
  EXPECT_GE(second[0]["queuedAt"].get<int64_t>(), first[0]["queuedAt"].get<int64_t>());

  // A different entity id gets its own row, and a plain string is accepted as payload.
  ASSERT_TRUE(queue_shared_config_change(state_, "tenantSettings", "session", Json("x")).ok());
  EXPECT_EQ(count_pending_shared_config(state_), 2);
}

// Queueing must report the failure, because the change would otherwise be lost unnoticed. The
// count has no way to report an error and gives 0.
TEST_F(SharedConfigQueueTest, WithoutTheTableQueueingFailsAndNothingCounts) {
  run("DROP TABLE lan_shared_config_queue");
  Status queued = queue_shared_config_change(state_, "tenantSettings", "tax", Json::object());
  ASSERT_FALSE(queued.ok());
  // rfind with position 0 matches only at the start, so this checks the prefix; the database's own
  // text follows it.
  EXPECT_EQ(queued.error().message.rfind("failed to queue shared config: ", 0), 0u)
      << queued.error().message;
  EXPECT_NE(queued.error().message.find("lan_shared_config_queue"), std::string::npos);
  EXPECT_EQ(count_pending_shared_config(state_), 0);
}

TEST_F(SharedConfigQueueTest, WithoutAQuorumAConfigChangeIsQueuedForTheLeader) {
  struct Case {
    LanWriteClass write_class;
    const char* path;
    LanWriteDisposition disposition;
  };
  const Case cases[] = {
      {LanWriteClass::config_change, "queued_shared_config", LanWriteDisposition::queue_for_leader},
      {LanWriteClass::additive_write, "unconstrained_additive_path",
       LanWriteDisposition::write_locally},
      {LanWriteClass::independent_write, "independent_entity", LanWriteDisposition::write_locally},
  };
  // With no lease and the last argument false, just the config change waits for the leader; the
  // additive and independent writes go ahead locally.
  for (const Case& c : cases) {
    LanWriteVerdict verdict = classify_lan_write(state_, c.write_class, LeaseStanding::no_lease, false);
    EXPECT_EQ(verdict.path, c.path);
    EXPECT_EQ(verdict.disposition, c.disposition) << c.path;
  }
  // Pins the numeric value, so inserting an enumerator ahead of this one fails here.
  EXPECT_EQ(static_cast<int>(LanWriteDisposition::queue_for_leader), 5);
}

}  // namespace
}  // namespace pos
