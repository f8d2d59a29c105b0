// GET /api/sync/status and POST /api/sync/force at the handler: the answer without a cloud, the
// 15-second refresh throttle, the values drawn from the stored documents, and the queue counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/local_db/document_layer.h"
#include "core/sync/sync_status.h"
#include "tests/sync/sync_scheduling_fixture.h"

namespace pos {
namespace {

// The exact-match answer below expects this text as both serverTime and syncUpdatedAt, so the
// clock the handler reads must still stand at this instant when the request is made.
const std::string kNowText = "2026-01-01T00:00:00Z";

// The top-level keys of a JSON text in the order written.
std::vector<std::string> written_keys(const std::string& text) {
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they stand in the text. A default nlohmann::json object sorts
  // its keys itself, so a later is_sorted check would pass whatever order the handler wrote.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  return keys;
}

class SyncStatus : public SyncThreadsStore {
 protected:
  void SetUp() override {
    SyncThreadsStore::SetUp();
    // The realtime socket task ends as soon as it starts: only its once-flag is looked at here.
    runtime_->realtime.shutdown = [] { return true; };
  }
  // Calls the handler directly, with an empty request. The raw text is kept in last_body_ because
  // the parsed result can't show key order. With exceptions turned off, a body that isn't JSON
  // yields a discarded value instead of throwing, so the status mismatch is still reported.
  Json status_route(int expected = 200) {
    ApiResponse response = get_sync_status(state_, ApiRequest{}, RouteArgs{});
    EXPECT_EQ(response.status, expected);
    last_body_ = response.body;
    return Json::parse(response.body, nullptr, false);
  }
  // With no step to build a cloud context, both handlers answer "POS API URL is not configured"
  // and start nothing.
  void without_cloud() { runtime_->steps.build_cloud_context = nullptr; }
  // Brings the trigger count to zero, so a test can create its own triggers and know the exact
  // total.
  void drop_journal_triggers() {
    for (const Json& row : rows("SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'sync_dirty_%'")) {
      run("DROP TRIGGER " + row["name"].get<std::string>());
    }
  }

  std::string last_body_;
};

TEST_F(SyncStatus, WithoutAPosApiUrlTheAnswerSaysSoAndNothingStarts) {
  without_cloud();
  const Json answer = status_route();
  // The whole object is compared, so an extra or missing key fails too. cloudLinked stays true
  // although cloudReachable and ok are false, and the same error text fills both cloudError and
  // syncMessage.
  EXPECT_EQ(answer, (Json{{"branchId", nullptr},
                          {"cloudError", "POS API URL is not configured"},
                          {"cloudLinked", true},
                          {"cloudReachable", false},
                          {"events", Json::array()},
                          {"ok", false},
                          {"pendingPullCount", 0},
                          {"pendingPushCount", 0},
                          {"recentConflicts", Json::array()},
                          {"runtime", "desktop-native"},
                          {"serverTime", kNowText},
                          {"syncDirection", "failed"},
                          {"syncInProgress", false},
                          {"syncMessage", "POS API URL is not configured"},
                          {"syncUpdatedAt", kNowText},
                          {"terminalId", nullptr},
                          {"unreviewedConflictCount", 0}}));
  // Nine keys fewer than the 26 of an answer with a cloud; backgroundRefresh, lan and leases are
  // among those left out.
  EXPECT_EQ(answer.size(), 17u);
  EXPECT_EQ(starts(), 0);
  EXPECT_FALSE(runtime_->background_worker_started.load());
  EXPECT_FALSE(runtime_->realtime_socket_started.load());
  // The refresh stamp stays at 0, so a call without a cloud doesn't use up the fifteen-second
  // window.
  EXPECT_EQ(runtime_->last_status_refresh_ms.load(), 0u);
  EXPECT_TRUE(requests_of(testing_support::SyncOperation::status) == 0);

  // Without a cloud a forced cycle is answered with 200 and ok false, not with the 202 of a
  // started one, yet the body still carries the full 18-key status block.
  ApiResponse forced = force_sync(state_, ApiRequest{}, RouteArgs{});
  EXPECT_EQ(forced.status, 200);
  const Json body = Json::parse(forced.body);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["message"], "POS API URL is not configured");
  EXPECT_EQ(body["status"].size(), 18u);
  EXPECT_EQ(starts(), 0);
}

TEST_F(SyncStatus, TheFirstCallStartsTheWorkerTheSocketAndARefreshThenOneEveryFifteenSeconds) {
  set_starts(Starts::count_only);
  const Json first = status_route();
  EXPECT_TRUE(runtime_->background_worker_started.load());
  EXPECT_TRUE(runtime_->realtime_socket_started.load());
  EXPECT_EQ(starts(), 2);  // the worker and one refresh
  EXPECT_EQ(first.size(), 26u);
  const std::vector<std::string> keys = written_keys(last_body_);
  EXPECT_EQ(keys.front(), "backgroundRefresh");
  EXPECT_EQ(keys.back(), "unreviewedConflictCount");
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(first["branchId"], "s1");
  EXPECT_EQ(first["terminalId"], "r1");
  EXPECT_EQ(first["lan"], (Json{{"enabled", false}, {"peers", Json::array()}}));
  EXPECT_EQ(first["leases"], (Json{{"receipt_number", Json{{"block", 0}, {"enabled", false}, {"remaining", 0}}}}));

  // The calls fall at 5000, 14999 and 15000 ms after the first. Only the last adds a start, so the
  // limit is inclusive. It also shows that throttled calls don't move the stamp: had the call at
  // 5000 done so, the next refresh would be due at 20000.
  advance_wall_ms(5000);
  (void)status_route();
  EXPECT_EQ(starts(), 2);
  advance_wall_ms(9999);
  (void)status_route();
  EXPECT_EQ(starts(), 2);
  advance_wall_ms(1);
  (void)status_route();
  EXPECT_EQ(starts(), 3);
}

TEST_F(SyncStatus, ARefreshThatCannotStartFailsTheRequestAndIsTriedAgain) {
  set_starts(Starts::refuse);
  (void)status_route(500);
  // The started flag must not stay set after a failed start, or later calls would take the worker
  // for running. The clock isn't advanced before the retry either, so the failure must not hold
  // back the next attempt for fifteen seconds.
  EXPECT_FALSE(runtime_->background_worker_started.load());
  set_starts(Starts::count_only);
  (void)status_route();
  EXPECT_EQ(starts(), 2);
}

TEST_F(SyncStatus, ValuesAreTakenFromTheStoredDocumentsAsTabled) {
  set_starts(Starts::count_only);
  // Types are strict and nothing is converted. Only a stored boolean false makes ok false; text or
  // a missing value gives true. pendingPullCount takes integers alone, so 3.0 and "3" become 0
  // while -2 passes unchanged. A stored null syncDirection stays null, whereas a missing one
  // becomes "idle". recentConflicts is handed on whatever its type.
  const struct {
    const char* name;
    const char* key;  // the document written
    Json document;
    const char* answer_key;
    Json expected;
  } cases[] = {
      {"health ok false", "sync.lastHealth", Json{{"ok", false}}, "ok", false},
      {"health ok as text", "sync.lastHealth", Json{{"ok", "x"}}, "ok", true},
      {"no health ok", "sync.lastHealth", Json{{"cloudReachable", true}}, "ok", true},
      {"pendingPullCount 3.0", "sync.lastStatus", Json{{"pendingPullCount", 3.0}}, "pendingPullCount", 0},
      {"pendingPullCount as text", "sync.lastStatus", Json{{"pendingPullCount", "3"}}, "pendingPullCount", 0},
      {"pendingPullCount -2", "sync.lastStatus", Json{{"pendingPullCount", -2}}, "pendingPullCount", -2},
      {"syncDirection null", "sync.lastStatus", Json{{"syncDirection", nullptr}}, "syncDirection", nullptr},
      {"no syncDirection", "sync.lastStatus", Json::object(), "syncDirection", "idle"},
      {"no syncMessage", "sync.lastStatus", Json::object(), "syncMessage", "Sync idle"},
      {"syncInProgress 1", "sync.lastStatus", Json{{"syncInProgress", 1}}, "syncInProgress", false},
      {"no recentConflicts", "sync.lastStatus", Json::object(), "recentConflicts", Json::array()},
      {"recentConflicts as stored", "sync.lastStatus", Json{{"recentConflicts", "text"}}, "recentConflicts", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_document(scope_, c.key, c.document).ok());
    EXPECT_EQ(status_route()[c.answer_key], c.expected);
    ApiResponse forced = force_sync(state_, ApiRequest{}, RouteArgs{});
    const Json block = Json::parse(forced.body)["status"];
    // The block in a forced answer lacks some of the status keys, so a value is compared only
    // where its key is present. The ok key is left out of this comparison.
    if (block.contains(c.answer_key) && std::string(c.answer_key) != "ok") {
      EXPECT_EQ(block[c.answer_key], c.expected);
    }
    // Writes null over the document after each row, so the sync.lastHealth of the early rows isn't
    // still in place while sync.lastStatus is tabled.
    ASSERT_TRUE(write_document(scope_, c.key, nullptr).ok());
  }
}

TEST_F(SyncStatus, QueueCountsListTheBusiestCollectionsTheStatesPresentAndTheTriggers) {
  // Triggers and existing journal rows are removed first, so triggerCount starts at 0 and the
  // dirty counts come from the rows inserted below.
  drop_journal_triggers();
  run("DELETE FROM sync_dirty_entities");
  // Collection c01 holds one row, c02 two, ... c30 thirty.
  for (int c = 1; c <= 30; ++c) {
    const std::string name = (c < 10 ? "c0" : "c") + std::to_string(c);
    for (int r = 0; r < c; ++r) {
      run("INSERT INTO sync_dirty_entities (collection, entity_id, operation, revision, changed_at) VALUES ('" +
          name + "', 'e" + std::to_string(r) + "', 'upsert', 1, 1)");
    }
  }
  queue_row("ch1", 1, "product:p1", "f", "{}");
  queue_row("ch2", 2, "product:p2", "f", "{}");
  queue_row("ch3", 3, "product:p3", "f", "{}");
  run("UPDATE sync_outbox SET state = 'dead' WHERE change_id = 'ch3'");

  // The 9 comes back unchanged as pending. It is the caller's number and is independent of the two
  // pending rows that durable counts in the outbox.
  Json counts = sync_queue_counts(scope_, 9);
  // Thirty collections hold rows but only the 25 largest are listed, which drops c01 to c05 and
  // leaves c06 as the smallest.
  EXPECT_EQ(counts["dirtyByCollection"].size(), 25u);
  EXPECT_FALSE(counts["dirtyByCollection"].contains("c05"));
  EXPECT_EQ(counts["dirtyByCollection"]["c06"], 6);
  // The total covers the listed collections only: all thirty would give 465, and the 15 rows of
  // c01 to c05 are not in it.
  EXPECT_EQ(counts["dirty"], 450);  // 6 + 7 + ... + 30
  // durable names just the states that occur, so rejected is absent here while the top-level
  // rejected still reads 0.
  EXPECT_EQ(counts["durable"], (Json{{"dead", 1}, {"pending", 2}}));
  EXPECT_EQ(counts["dead"], 1);
  EXPECT_EQ(counts["rejected"], 0);
  EXPECT_EQ(counts["pending"], 9);
  EXPECT_EQ(counts["dirtyTrackingInstalled"], (Json{{"orders", false}, {"triggerCount", 0}}));

  // A name that stops before the final underscore is no orders trigger; the full prefix is.
  run("CREATE TRIGGER sync_dirty_orders AFTER INSERT ON orders BEGIN SELECT 1; END");
  EXPECT_EQ(sync_queue_counts(scope_, 0)["dirtyTrackingInstalled"], (Json{{"orders", false}, {"triggerCount", 1}}));
  run("CREATE TRIGGER sync_dirty_orders_ai AFTER INSERT ON orders BEGIN SELECT 1; END");
  EXPECT_EQ(sync_queue_counts(scope_, 0)["dirtyTrackingInstalled"], (Json{{"orders", true}, {"triggerCount", 2}}));
}

TEST_F(SyncStatus, QueueCountsOfAStoreWithoutTheTablesAreZeros) {
  testing_support::TempStoreEnv empty;
  // The path under the temporary root is never created by the test. Counting there must give zeros
  // and empty objects instead of an error, with the caller's 3 still passed through.
  EXPECT_EQ(sync_queue_counts(empty.root() / "none", 3),
            (Json{{"dead", 0},
                  {"dirty", 0},
                  {"dirtyByCollection", Json::object()},
                  {"dirtyTrackingInstalled", Json{{"orders", false}, {"triggerCount", 0}}},
                  {"durable", Json::object()},
                  {"pending", 3},
                  {"rejected", 0}}));
}

TEST_F(SyncStatus, ForceStartsOneCycleEachCallAndAnswersAtOnce) {
  set_starts(Starts::count_only);
  queue_row("ch1", 1, "product:p1", "f", R"({"entityType":"product","entityId":"p1"})");
  ApiResponse forced = force_sync(state_, ApiRequest{}, RouteArgs{});
  EXPECT_EQ(forced.status, 202);
  const Json body = Json::parse(forced.body);
  EXPECT_EQ(body["message"], kSyncStartedMessage);
  EXPECT_EQ(body["ok"], true);
  // pulled and pushed are 0 because the answer is sent when the cycle starts, before there is a
  // result to report.
  EXPECT_EQ(body["pulled"], 0);
  EXPECT_EQ(body["pushed"], 0);
  EXPECT_EQ(body.size(), 5u);
  const Json& block = body["status"];
  EXPECT_EQ(block.size(), 18u);
  EXPECT_EQ(block["ok"], true);
  EXPECT_EQ(block["pendingPushCount"], 1);
  // The id matches the queued row: its number 1 and its key product:p1 follow the word pending.
  EXPECT_EQ(block["events"][0]["eventId"], "pending:1:product:p1");
  EXPECT_FALSE(block.contains("branchId"));
  // One start, not two: unlike the first status call, a forced cycle doesn't start the background
  // worker as well. The second call adds another with the clock unmoved, so the fifteen-second
  // throttle doesn't apply here.
  EXPECT_EQ(starts(), 1);
  (void)force_sync(state_, ApiRequest{}, RouteArgs{});
  EXPECT_EQ(starts(), 2);

  set_starts(Starts::refuse);
  EXPECT_EQ(force_sync(state_, ApiRequest{}, RouteArgs{}).status, 500);
}

}  // namespace
}  // namespace pos
