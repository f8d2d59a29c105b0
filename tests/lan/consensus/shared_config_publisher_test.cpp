// The shared-configuration publisher on tills of one branch: what it proposes, what it writes,
// and the settings save it stands behind.
#include "core/lan/consensus/shared_config_publisher.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/desktop_settings_writer.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/auth_settings/settings_routes.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/local_db/sql_helpers.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/sync_runtime.h"
#include "desktop/till_routes.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;

const std::map<std::string, std::string> kQuick{{"lan.electionTimeoutMs", "500"}, {"lan.heartbeatMs", "100"}};
// The quorum check below must still hold after two followers are stopped, however slowly a loaded
// machine stops them: a peer stays live for twice the election timeout.
const std::map<std::string, std::string> kLongQuorum{{"lan.electionTimeoutMs", "2500"}, {"lan.heartbeatMs", "100"}};

class SharedConfigPublisher : public LanCluster {
 protected:
  // The till gets the start-up's LAN services (quorum, publisher) and an owner signed in.
  void as_desktop(ClusterTill& till) {
    auto sync = std::make_shared<SyncRuntime>();
    sync->steps.build_cloud_context = [](const ApiState& state) { return build_cloud_context(state); };
    sync->lan = lan_sync_services({}, till_lan_consensus_hooks());
    till.state.sync = sync;
    AuthStateFile auth;
    LocalUser owner;
    owner.id = "owner";
    owner.tenant_id = "t1";
    owner.email = "owner@shop.example";
    owner.display_name = "owner";
    owner.role = kRoleOwner;
    owner.password_hash = "stored";
    owner.created_at = owner.updated_at = "2026-01-01T00:00:00Z";
    auth.users.push_back(owner);
    auth.current_user_id = "owner";
    ASSERT_TRUE(save_auth_state(till.scope, auth).ok());
  }
  void publish(ClusterTill& till, std::chrono::milliseconds window = 3s) {
    SharedConfigPublishing publishing;
    publishing.apply_tax = save_tax;
    publishing.commit_window = window;
    publish_shared_config_queue(till.state, publishing);
  }
  void queue_row(ClusterTill& till, const std::string& type, const std::string& id, const std::string& payload,
                 int64_t queued_at) {
    auto ran = execute_sql(till.scope,
                           "INSERT INTO lan_shared_config_queue (change_id, entity_type, entity_id, payload, "
                           "queued_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                           {type + ":" + id, type, id, payload, std::to_string(queued_at)});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  Json row(ClusterTill& till, const std::string& change_id) {
    auto found = query_rows_json(till.scope, "SELECT * FROM lan_shared_config_queue WHERE change_id = ?1", {change_id});
    return found.ok() && found->size() == 1 ? found->front() : Json();
  }
  // The "shared_config" entries of the till's log, in seq order.
  std::vector<Json> entries(ClusterTill& till) {
    auto found = query_rows_json(till.scope,
                                 "SELECT seq, payload FROM lan_alloc_log WHERE kind = 'shared_config' ORDER BY seq", {});
    EXPECT_TRUE(found.ok());
    return found.ok() ? *found : std::vector<Json>{};
  }
  std::string change_of(const Json& entry) {
    return Json::parse(entry["payload"].get<std::string>())["changeId"].get<std::string>();
  }
  ApiResponse put(ClusterTill& till, const Json& body) {
    return update_settings(till.state, ApiRequest{"PUT", "/api/settings", {}, body.dump()}, RouteArgs{});
  }
  Json tax_in_force(ClusterTill& till) {
    ApiResponse answer = get_settings(till.state, ApiRequest{"GET", "/api/settings", {}, ""}, RouteArgs{});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body)["tax"];
  }
  std::string one_voter_leader() {
    start_cluster({"T1"}, kQuick);
    as_desktop(till("T1"));
    std::string leader;
    EXPECT_TRUE(eventually([&] { return settled({"T1"}, &leader); }, 5s));
    return leader;
  }
};

TEST_F(SharedConfigPublisher, WithALiveQuorumTheSettingsSaveWritesTheTaxAtOnce) {
  ASSERT_EQ(one_voter_leader(), "T1");
  ApiResponse saved = put(till("T1"), Json{{"tax", {{"mode", "universal_override"}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(tax_in_force(till("T1"))["mode"], "universal_override");
  EXPECT_TRUE(row(till("T1"), "tenantSettings:tax").is_null()) << "nothing queued";

  // A till of the cluster without a node queues the change for the leader.
  ClusterTill& alone = add_till("T2", {"T1", "T2"});
  as_desktop(alone);
  ApiResponse queued = put(alone, Json{{"tax", {{"mode", "universal_override"}}}});
  ASSERT_EQ(queued.status, 202) << queued.body;
  EXPECT_EQ(Json::parse(queued.body)["reason"], "shared_config_queued");
  EXPECT_EQ(row(alone, "tenantSettings:tax")["payload"], R"({"mode":"universal_override"})");
  EXPECT_NE(tax_in_force(alone)["mode"], "universal_override");
}

TEST_F(SharedConfigPublisher, TheLeaderCommitsTheEntryThenWritesTheQueuedTax) {
  ASSERT_EQ(one_voter_leader(), "T1");
  ClusterTill& t1 = till("T1");
  const int64_t queued_at = now_unix_ms() - 60'000;
  queue_row(t1, "tenantSettings", "tax", R"({"mode":"universal_override"})", queued_at);
  // A universal rate stored after the change was queued is newer, and stays.
  ASSERT_TRUE(upsert_tenant_setting(t1.state, "tax.universalRate", "0.25", queued_at + 1000, "owner").ok());
  queue_row(t1, "tenantSettings", "later", R"({"mode":"x"})", queued_at + 1);
  publish(t1);

  std::vector<Json> log = entries(t1);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["payload"], R"({"changeId":"tenantSettings:tax","entityId":"tax","entityType":"tenantSettings"})");
  EXPECT_GE(view_node(t1)->commit_seq, log[1]["seq"].get<int64_t>());
  Json applied = row(t1, "tenantSettings:tax");
  EXPECT_TRUE(applied["appliedAt"].is_number_integer());
  EXPECT_TRUE(applied["lastError"].is_null());
  EXPECT_TRUE(row(t1, "tenantSettings:later")["appliedAt"].is_number_integer()) << "published, not applied";
  Json tax = tax_in_force(t1);
  EXPECT_EQ(tax["mode"], "universal_override");
  EXPECT_EQ(tax["universalRate"], 0.25);

  // A mode saved after the queued one was queued is not overwritten by it.
  ASSERT_TRUE(upsert_tenant_setting(t1.state, "tax.mode", "per_product", queued_at + 5000, "owner").ok());
  auto reopened = execute_sql(t1.scope, "UPDATE lan_shared_config_queue SET applied_at = NULL", {});
  ASSERT_TRUE(reopened.ok());
  publish(t1);
  EXPECT_EQ(tax_in_force(t1)["mode"], "per_product");
  EXPECT_TRUE(row(t1, "tenantSettings:tax")["appliedAt"].is_number_integer());
}

TEST_F(SharedConfigPublisher, OnePassTakesTheFiftyOldestRows) {
  ASSERT_EQ(one_voter_leader(), "T1");
  ClusterTill& t1 = till("T1");
  for (int i = 0; i < 51; ++i) {
    // Ids that sort against their age, so the order shown is the queue time's.
    queue_row(t1, "testEntity", "e" + std::to_string(99 - i), "{}", 1000 + i);
  }
  publish(t1);
  std::vector<Json> log = entries(t1);
  ASSERT_EQ(log.size(), 50u);
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(change_of(log[i]), "testEntity:e" + std::to_string(99 - i));
  EXPECT_TRUE(row(t1, "testEntity:e49")["appliedAt"].is_null());
  publish(t1);
  log = entries(t1);
  ASSERT_EQ(log.size(), 51u);
  EXPECT_EQ(change_of(log[50]), "testEntity:e49");
  EXPECT_TRUE(row(t1, "testEntity:e49")["appliedAt"].is_number_integer());
}

TEST_F(SharedConfigPublisher, FollowersWriteAtOnceAndALeaderAloneRecordsTheMissedCommit) {
  const std::vector<std::string> roster{"T1", "T2", "T3"};
  start_cluster(roster, kLongQuorum);
  std::string leader;
  ASSERT_TRUE(eventually([&] { return settled(roster, &leader); }, 30s));
  std::vector<std::string> followers;
  for (const std::string& id : roster)
    if (id != leader) followers.push_back(id);

  // A follower writes the queued tax without an entry; another entity waits for leadership.
  ClusterTill& follower = till(followers[0]);
  as_desktop(follower);
  queue_row(follower, "tenantSettings", "tax", R"({"mode":"universal_override"})", now_unix_ms());
  queue_row(follower, "testEntity", "e1", "{}", now_unix_ms());
  publish(follower);
  EXPECT_TRUE(row(follower, "tenantSettings:tax")["appliedAt"].is_number_integer());
  EXPECT_EQ(tax_in_force(follower)["mode"], "universal_override");
  EXPECT_EQ(row(follower, "testEntity:e1")["lastError"], "ERR_NOT_LEADER");
  EXPECT_TRUE(entries(till(leader)).empty()) << "no entry for a follower's change";

  // Without a quorum nothing runs.
  ClusterTill& lone = add_till("T4", {"T4", "T5"});
  queue_row(lone, "testEntity", "e1", "{}", now_unix_ms());
  ASSERT_TRUE(execute_sql(lone.scope, "UPDATE lan_shared_config_queue SET last_error = 'earlier'", {}).ok());
  publish(lone);
  EXPECT_EQ(row(lone, "testEntity:e1")["lastError"], "earlier");

  // The followers stop right after the leader's quorum check: the entry cannot commit. A loaded
  // machine may have moved the leadership meanwhile, so the branch is read again first.
  ASSERT_TRUE(eventually([&] { return settled(roster, &leader); }, 30s));
  followers.clear();
  for (const std::string& id : roster)
    if (id != leader) followers.push_back(id);
  ClusterTill& head = till(leader);
  queue_row(head, "testEntity", "e2", "{}", now_unix_ms());
  for (const std::string& id : followers) {
    stop_node(till(id));
    stop_listener(till(id));
  }
  ASSERT_TRUE(lan_has_live_quorum(head.state)) << "the followers were heard from just now";
  publish(head, 300ms);
  EXPECT_EQ(row(head, "testEntity:e2")["lastError"], "ERR_NOT_COMMITTED");
  EXPECT_TRUE(row(head, "testEntity:e2")["appliedAt"].is_null());
  ASSERT_EQ(entries(head).size(), 1u);

  // The next pass proposes it again: the log holds a second entry for the same change.
  ASSERT_TRUE(lan_has_live_quorum(head.state));
  publish(head, 300ms);
  EXPECT_EQ(row(head, "testEntity:e2")["lastError"], "ERR_NOT_COMMITTED");
  std::vector<Json> log = entries(head);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(change_of(log[0]), change_of(log[1]));
}

}  // namespace
}  // namespace consensus_test
