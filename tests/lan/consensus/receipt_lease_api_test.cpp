// Receipt-number leases as the back office sees them: the till's local API in the test process on
// a free loopback port, published, then made the one till of branch "main-7" (roster of one, a
// test CA's certificate) with the LAN test cloud as its POS API URL. Sales go through POST
// /api/orders and the lease block through GET /api/sync/status, exactly as the front end asks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/app/active_industry.h"
#include "core/app/active_scope.h"
#include "core/base/time_ids.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/consensus/consensus_thread.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/lan/transport/lan_listener.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "desktop/till_routes.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/lan_test_ca.h"
#include "tests/support/lan_test_cloud.h"
#include "tests/support/lan_till_seed.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace pos::testing_support;
using namespace std::chrono_literals;

// Fixture with one published till whose store and register carry the LAN ids "main-7" and "T1".
// SetUp ends with a product in stock and an open register session but starts neither the LAN
// listener nor the node. Each test decides whether receipt leases are enabled and whether the till
// gets a quorum through lead_alone.
class ReceiptLeaseRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    env_vars_.private_folders(env_.root())
        .set("POS_CLOUD_ORIGIN", "off")
        .unset("FBR_BEARER_TOKEN");
    set_active_industry_code(0);
    set_schema_bundle(schema_bundle_for_industry(0));
    // The tenant an earlier test of this process published is not this till's.
    forget_tenant_scopes_for_tests();

    lan_->listen_address = "127.0.0.1";
    lan_->first_port = free_port_run(6);
    // Set on the runtime before any node thread starts; a short pass lets elections and grants
    // finish well inside the waits below.
    consensus_runtime(*lan_).pass_interval = 20ms;
    // Every request runs with this till's LAN runtime, as the listener and the node thread do.
    ApiDispatch dispatch = [inner = dispatch_through(make_till_dispatcher()), lan = lan_](
                               const ApiRequest& request, const ApiState& state, const RequestCredentials& sender) {
      // The incoming state is const, so a copy gets the LAN runtime and everything else in it
      // passes through unchanged.
      ApiState with_lan = state;
      with_lan.lan = lan;
      return inner(request, with_lan, sender);
    };
    const uint16_t port = free_port_run(6);
    ASSERT_NE(port, 0);
    Status started = start_local_api(port, 1, registered_route_prefixes(), {}, std::move(dispatch),
                                     server_limits_from_settings(), till_sale_services(), sync_);
    ASSERT_TRUE(started.ok()) << started.error().message;
    // From here on requests use the port the server reports as bound, not the one that was asked
    // for.
    port_ = bound_api_port();
    tenant_id_ = publish_till(port_, 1);
    ASSERT_FALSE(tenant_id_.empty());
    token_ = sign_in_owner(port_);
    ASSERT_FALSE(token_.empty());
    // Everything that opens the till's database or log goes through this folder, so it has to be
    // set before the seeding, the settings and the row copies.
    scope_ = env_.app_data_dir() / industry_folder_name(1) / tenant_id_;

    // Asked before the ids change: `ours` keeps the ids under which the store and register rows
    // exist now, and copy_row needs them as its source.
    TestResponse published = send("GET", "/api/terminals/context");
    ASSERT_EQ(published.status, 200u) << published.body;
    const Json ours = Json::parse(published.body);
    // The cloud has to exist before the seeding, because its URL is written into the till's ids.
    cloud_ = std::make_unique<LanTestCloud>(env_.root() / "cloud");
    LanTillIds ids;
    ids.tenant_id = tenant_id_;
    ids.branch_id = "main-7";
    ids.terminal_id = "T1";
    // With one voter the till's own vote is a majority, so it can lead without any other till.
    ids.roster = {"T1"};
    ids.pos_api_url = cloud_->api_url();
    seed_lan_till(scope_, ids, ca_);
    ASSERT_TRUE(execute_sql(scope_, "UPDATE tenants SET onboarding_token_plain = ?1 WHERE id = ?2",
                            {"onboarding-key-" + std::string(25, 'o'), tenant_id_})
                    .ok());
    // Stored before lead_alone starts the node. A heartbeat of 100 ms fits five times into the
    // election timeout of 500 ms.
    set_setting("lan.electionTimeoutMs", "500");
    set_setting("lan.heartbeatMs", "100");
    // Marks the end of the log so far; new_lines_with looks only at lines after this count.
    seeded_lines_ = lan_lines(scope_).size();

    // A bound till's store and register carry the ids the cloud gave them.
    for (const char* table : {"stores", "locations"}) copy_row(table, ours["locations"][0]["id"], "main-7");
    for (const char* table : {"terminals", "registers"}) copy_row(table, ours["registers"][0]["id"], "T1");
    // Asked a second time because the rows now exist under the LAN ids; the sales must name the
    // register and location that this answer lists.
    TestResponse context = send("GET", "/api/terminals/context");
    ASSERT_EQ(context.status, 200u) << context.body;
    const Json parsed = Json::parse(context.body);
    register_ = parsed["registers"][0]["id"].get<std::string>();
    location_ = parsed["locations"][0]["id"].get<std::string>();
    // Stock of 100 at a price of 50, the price that sell charges, so a single sale cannot fail for
    // lack of stock.
    TestResponse product = send("POST", "/api/products?locationId=" + location_,
                                Json{{"name", "Tea"}, {"price", 50}, {"initialStock", 100}}.dump());
    ASSERT_EQ(product.status, 201u) << product.body;
    product_ = Json::parse(product.body)["id"].get<std::string>();
    TestResponse opened = send("POST", "/api/registersessions/open", Json{{"registerId", register_}}.dump());
    ASSERT_EQ(opened.status, 200u) << opened.body;
  }

  void TearDown() override {
    // The node thread goes first, then the LAN listener and the local API, and the published
    // scopes are forgotten last. GoogleTest runs TearDown even after a failed ASSERT in SetUp, and
    // two of the tests never call lead_alone, so these stops also run when no node or listener was
    // started.
    stop_consensus_thread(lan_state());
    stop_lan_listener(*lan_);
    stop_local_api();
    shutdown_background_threads(5s);
    forget_tenant_scopes_for_tests();
  }

  // The state the till's LAN threads run with.
  ApiState lan_state() const {
    // Built anew on each call, but the copies share one LanRuntime, so the threads, the requests
    // and the checks in the tests all see the same ports and node.
    ApiState state;
    state.data_dir = scope_;
    state.sync = sync_;
    state.lan = lan_;
    return state;
  }
  void set_setting(const std::string& key, const std::string& value) {
    // A failed ASSERT leaves only this helper, not its caller. The same holds for lead_alone and
    // copy_row, so a test goes on after such a failure and may report more of them.
    Status stored = upsert_tenant_setting(lan_state(), key, value, now_unix_ms(), "owner");
    ASSERT_TRUE(stored.ok()) << stored.error().message;
  }
  // The LAN listener and the node thread, as the background worker starts them; the till then
  // leads its branch alone.
  void lead_alone() {
    LanListenerSetup setup;
    setup.hooks = till_lan_route_hooks();
    // Captures the folder by value, so the callback does not depend on the fixture object when the
    // listener's thread calls it.
    setup.credentials = [scope = scope_] { return load_lan_server_credentials(scope); };
    start_lan_listener_thread(lan_state(), std::move(setup));
    // A port of 0 means not bound yet. The node starts only once the listener can be reached.
    ASSERT_TRUE(eventually([&] { return lan_->lan_listener_port.load() != 0; }, 20s)) << "the listener never bound";
    start_consensus_thread(lan_state());
    ASSERT_TRUE(eventually([&] { return lan_has_live_quorum(lan_state()); }, 10s)) << "the till never led";
  }

  TestResponse send(const std::string& method, const std::string& target, const std::string& body = {}) {
    return send_to_till(port_, method, target, body, token_);
  }
  // One Tea at 50, paid in cash.
  TestResponse sell(const std::string& key) {
    // Quantity 1 times 50 gives the line total of 50, and the cash payment below matches it. The
    // status is left to the caller, since one test expects 201 and another 409.
    const Json line{{"id", product_},   {"productId", product_}, {"productName", "Tea"},
                    {"quantity", 1},    {"unitPrice", 50},       {"lineTotal", 50}};
    const Json body{{"idempotencyKey", key},
                    {"items", Json::array({line})},
                    {"payments", Json::array({{{"method", 1}, {"amount", 50}}})}};
    return send("POST", "/api/orders?registerId=" + register_, body.dump());
  }
  // A copy of the row `from` of `table`, if it has one, under the id `to` and pointing at the
  // store "main-7".
  void copy_row(const std::string& table, const std::string& from, const std::string& to) {
    // Builds two parallel lists, column names and the expressions that fill them. For columns id,
    // store_id and name the statement becomes INSERT INTO t (id, store_id, name) SELECT ?2,
    // 'main-7', name FROM t WHERE id = ?1.
    std::string names;
    std::string values;
    // Reading the columns from the schema carries over every column of the row without a list to
    // maintain here.
    for (const Json& column : rows("SELECT name FROM pragma_table_info('" + table + "')")) {
      const std::string name = column["name"];
      const bool store = name == "store_id" || name == "location_id";
      names += (names.empty() ? "" : ", ") + name;
      values += (values.empty() ? "" : ", ") + (name == "id" ? std::string("?2") : store ? "'main-7'" : name);
    }
    // `from` binds to ?1 and `to` to ?2. The original row stays, and a missing one makes the
    // SELECT empty, so nothing is inserted and the statement still succeeds. The table name is
    // joined into the text, so pass only fixed names.
    Result<int64_t> copied = execute_sql(
        scope_, "INSERT INTO " + table + " (" + names + ") SELECT " + values + " FROM " + table + " WHERE id = ?1",
        {from, to});
    ASSERT_TRUE(copied.ok()) << copied.error().message;
  }
  // Column names come back in camel case: range_start is read as "rangeStart". A failed query
  // fails the test and yields an empty array.
  Json rows(const std::string& sql) {
    Result<std::vector<Json>> found = query_rows_json(scope_, sql, {});
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().message);
    return found.ok() ? Json(*found) : Json::array();
  }
  std::vector<std::string> new_lines_with(const std::string& part) const {
    // Reads the log afresh and skips the seeded lines by index, which relies on the log only
    // growing at its end.
    std::vector<std::string> lines = lan_lines(scope_);
    std::vector<std::string> found;
    for (size_t i = seeded_lines_; i < lines.size(); ++i)
      if (lines[i].find(part) != std::string::npos) found.push_back(lines[i]);
    return found;
  }
  Json leases_block() {
    TestResponse status = send("GET", "/api/sync/status");
    EXPECT_EQ(status.status, 200u) << status.body;
    // Parsing without exceptions turns a malformed body into a value that is not an object. The
    // result is then null, which no expected text matches, so the test fails instead of aborting.
    const Json parsed = Json::parse(status.body, nullptr, false);
    return parsed.is_object() ? parsed.value("leases", Json()) : Json();
  }

  // Members are destroyed in reverse order, so cloud_, whose folder lies under env_.root(), goes
  // before env_.
  TempStoreEnv env_;
  ScopedEnv env_vars_;
  test::LanTestCa ca_;
  std::shared_ptr<LanRuntime> lan_ = std::make_shared<LanRuntime>();
  std::shared_ptr<const SyncRuntime> sync_ = till_sync_runtime();
  std::unique_ptr<LanTestCloud> cloud_;
  uint16_t port_ = 0;
  std::string tenant_id_;
  std::string token_;
  std::filesystem::path scope_;
  size_t seeded_lines_ = 0;
  std::string register_;
  std::string location_;
  std::string product_;
};

TEST_F(ReceiptLeaseRoutes, AFreshTillReportsAnEmptyBlockOfTheDefaultSize) {
  // Leases are never switched on here, so this shows the defaults. The text is compared whole,
  // with keys in alphabetical order, so an extra field would fail it too.
  EXPECT_EQ(leases_block().dump(), R"({"receipt_number":{"block":500,"enabled":false,"remaining":0}})");
}

TEST_F(ReceiptLeaseRoutes, ALoneLeadersSaleTakesTheFirstNumberOfItsOwnBlock) {
  set_setting("lan.receiptSequence.enabled", "true");
  lead_alone();

  TestResponse sold = sell("sale-1");
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const Json order = Json::parse(sold.body);
  EXPECT_EQ(order["receiptNumber"], "MAIN7-000001");

  // The sale itself causes the grant: 1..500 is one block of the default size, and taking number 1
  // moves nextUnused to 2.
  const Json lease = rows("SELECT lease_id, range_start, range_end, next_unused, status, issued_term FROM lan_leases");
  ASSERT_EQ(lease.size(), 1u);
  EXPECT_EQ(lease[0]["rangeStart"], 1);
  EXPECT_EQ(lease[0]["rangeEnd"], 500);
  EXPECT_EQ(lease[0]["nextUnused"], 2);
  EXPECT_EQ(lease[0]["status"], "active");
  // Only a lower bound, because an election that had to be repeated leaves a higher term.
  EXPECT_GE(lease[0]["issuedTerm"].get<int64_t>(), 1);
  const std::string lease_id = lease[0]["leaseId"];
  // The spend ties the number to the order through the order's id, keeps the value as text and
  // starts out unsynced.
  EXPECT_EQ(rows("SELECT spend_id, lease_id, value, synced FROM lan_lease_spends"),
            (Json::array({Json{{"leaseId", lease_id}, {"spendId", order["id"]}, {"synced", 0}, {"value", "1"}}})));
  EXPECT_EQ(new_lines_with("leader granted receipt lease " + lease_id + " range 1..500").size(), 1u);
  EXPECT_TRUE(cloud_->requests(LanCloudOperation::lease_request).empty()) << "the leader granted it";

  // 500 numbers less the one sold leaves 499, the same as 2..500.
  EXPECT_EQ(leases_block().dump(), R"({"receipt_number":{"block":500,"enabled":true,"remaining":499}})");
}

TEST_F(ReceiptLeaseRoutes, ASaleWithNoNumberToHaveIsRefusedAndNothingIsWritten) {
  // No node runs, so no quorum: the till asks the cloud, whose lease service is busy.
  set_setting("lan.receiptSequence.enabled", "true");
  // Scripted before the sale, because the refill request goes out while the sale is being handled.
  cloud_->script(LanCloudOperation::lease_request, stub_reply(503, R"({"error":"busy"})"), 1);

  TestResponse refused = sell("sale-1");
  // The cloud's 503 is not passed on; the till answers with its own 409 and error code.
  ASSERT_EQ(refused.status, 409u) << refused.body;
  const Json answer = Json::parse(refused.body);
  EXPECT_EQ(answer["error"], "receipt_numbers_exhausted");
  EXPECT_EQ(answer["message"], kReceiptNumbersExhaustedMessage);
  // Exactly one request: the sale does not retry the cloud before it gives up.
  EXPECT_EQ(cloud_->requests(LanCloudOperation::lease_request).size(), 1u);
  EXPECT_EQ(new_lines_with("receipt lease refill failed at sale time: ").size(), 1u);
  // COUNT gives one row even for an empty table, so a failed query, which yields an empty array,
  // cannot pass for zero.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM orders"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM payments"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM lan_lease_spends"), Json::parse(R"([{"n":0}])"));
}

}  // namespace
}  // namespace consensus_test
