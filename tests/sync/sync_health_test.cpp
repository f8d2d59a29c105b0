// The record of the last cloud check: what a health answer, a lost cloud and the cloud's sync
// status leave in "sync.lastHealth" and "sync.lastStatus", the credential a refused status check
// withdraws, and GET /api/sync/health with its 15-second refresh guard.
#include <gtest/gtest.h>

#include <string>

#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/onboarding_state.h"
#include "core/sync/cloud_health.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/cloud_reachability.h"
#include "core/sync/device_credential.h"
#include "tests/sync/sync_scheduling_fixture.h"

namespace pos {
namespace {

using testing_support::stored_document;
using testing_support::stub_reply;
using testing_support::SyncOperation;

// Expected word for word both when the till has no login at all and when the cloud has refused the
// one it had.
const std::string kRefusedSession = "The cloud refused this till's login session; log in again to resume cloud sync";
// The till's own time under the fixture's clock, recorded when a health answer brings no usable
// serverTime.
const std::string kNowText = "2026-01-01T00:00:00Z";

// Drives the health and status checks directly against a fake cloud and reads back the two stored
// documents. The route tests also control the clock and whether a background refresh may start.
class SyncHealth : public SyncThreadsStore {
 protected:
  // Sets the fake's reply for one operation. It has to be called before the check that is meant to
  // receive it.
  void answer(SyncOperation operation, unsigned status, const std::string& body) {
    testing_support::StubReply reply = stub_reply(status, body);
    reply.headers.emplace_back("Content-Type", "application/json");
    fake_->script(operation, reply, 1);
  }
  // A document that was not written reads as JSON null, which lets a test assert that nothing was
  // recorded.
  Json health() { return stored_document(scope_, "sync.lastHealth").value_or(Json()); }
  Json status() { return stored_document(scope_, "sync.lastStatus").value_or(Json()); }
  Json health_route() {
    ApiResponse response = get_sync_health(state_, ApiRequest{}, RouteArgs{});
    EXPECT_EQ(response.status, 200);
    // Parsing without exceptions turns a malformed body into a discarded value, so the caller's
    // comparison fails instead of the test being thrown out of.
    return Json::parse(response.body, nullptr, false);
  }
  // Changes the branch in the saved onboarding draft, so the next check reads it from the store.
  // The fixture's store must already hold a draft, as it is dereferenced unchecked.
  void set_branch(const std::string& branch) {
    OnboardingStateFile onboarding = *load_onboarding_document(scope_);
    onboarding.draft->store_id = branch;
    ASSERT_TRUE(save_onboarding_state(scope_, onboarding).ok());
  }
};

// Fields of the wrong type count as missing: "ok":"yes" is recorded as true, a numeric serverTime
// becomes the till's time, and an array is treated like an empty object. An answer of "ok":false
// is kept, yet the cloud still counts as reachable.
TEST_F(SyncHealth, HealthAnswersAreRecordedWhole) {
  const struct {
    const char* answer;
    Json recorded;
  } cases[] = {
      {"{}", Json{{"cloudError", nullptr}, {"cloudReachable", true}, {"ok", true}, {"serverTime", kNowText}}},
      {R"({"ok":false,"serverTime":"2030-05-05T05:05:05Z"})",
       Json{{"cloudError", nullptr}, {"cloudReachable", true}, {"ok", false}, {"serverTime", "2030-05-05T05:05:05Z"}}},
      {R"({"ok":"yes","serverTime":7})",
       Json{{"cloudError", nullptr}, {"cloudReachable", true}, {"ok", true}, {"serverTime", kNowText}}},
      {"[1]", Json{{"cloudError", nullptr}, {"cloudReachable", true}, {"ok", true}, {"serverTime", kNowText}}},
  };
  // The cases share one store and compare the complete document, so a value left over from the
  // case before, such as the 2030 time, would fail the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answer(SyncOperation::health, 200, c.answer);
    ASSERT_TRUE(check_cloud_health(state_).ok());
    EXPECT_EQ(health(), c.recorded);
  }
  EXPECT_FALSE(cloud_known_unreachable(scope_));
}

TEST_F(SyncHealth, ALostCloudIsKnownUnreachableUntilAStatusCheckSucceeds) {
  sign_in("session-1");
  const std::string url = fake_->api_url();
  // Destroying the fake leaves nothing to answer at its URL, so the next request fails as it would
  // with a lost cloud.
  fake_.reset();
  ASSERT_TRUE(check_cloud_health(state_).ok());  // a failed request is recorded, not failed
  const Json lost = health();
  EXPECT_EQ(lost["ok"], false);
  EXPECT_EQ(lost["cloudReachable"], false);
  // Just the prefix is compared, because the rest of the message comes from the failed connection
  // and can vary.
  EXPECT_EQ(lost["cloudError"].get<std::string>().rfind("cloud unreachable: ", 0), 0u) << lost.dump();
  EXPECT_TRUE(cloud_known_unreachable(scope_));

  // Unlike the health check, a status check reports a lost cloud as an error. The earlier mark has
  // to survive it.
  EXPECT_FALSE(check_cloud_sync_status(state_).ok());  // still lost: nothing written
  EXPECT_TRUE(cloud_known_unreachable(scope_));

  start_fake({});
  answer(SyncOperation::status, 200, "{}");
  ASSERT_TRUE(check_cloud_sync_status(state_).ok());
  EXPECT_FALSE(cloud_known_unreachable(scope_));
  // The status check also updates the health record, as no health request was made after the cloud
  // came back.
  EXPECT_EQ(health()["cloudReachable"], true);
}

TEST_F(SyncHealth, StatusAnswerIsMergedKeepingLocalTimesOverNulls) {
  sign_in("session-1");
  // Local values for the merge to meet: the answer below holds null for the first two and doesn't
  // mention the third.
  ASSERT_TRUE(update_sync_last_status(scope_, [](Json& s) {
                s["lastPullAt"] = "2025-12-31T00:00:00Z";
                s["syncMessage"] = "Sync idle";
                s["pendingPullCount"] = 4;
              }).ok());
  answer(SyncOperation::status, 200, R"({"unreviewedConflictCount":3,"lastPullAt":null,"syncMessage":null})");
  ASSERT_TRUE(check_cloud_sync_status(state_).ok());
  Json merged = status();
  EXPECT_EQ(merged["unreviewedConflictCount"], 3);
  // A null from the cloud doesn't erase a local time, but it does replace the message. A field the
  // answer leaves out, like pendingPullCount, stays as it was.
  EXPECT_EQ(merged["lastPullAt"], "2025-12-31T00:00:00Z");
  EXPECT_TRUE(merged.contains("syncMessage") && merged["syncMessage"].is_null());
  EXPECT_EQ(merged["pendingPullCount"], 4);

  // A real time from the cloud does replace the local one.
  answer(SyncOperation::status, 200, R"({"lastPullAt":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(check_cloud_sync_status(state_).ok());
  EXPECT_EQ(status()["lastPullAt"], "2026-01-01T00:00:00Z");

  // A stored document that isn't an object must not make the check fail: the answer's fields are
  // written all the same.
  ASSERT_TRUE(write_document(scope_, "sync.lastStatus", Json::array({1, 2})).ok());
  answer(SyncOperation::status, 200, R"({"unreviewedConflictCount":1})");
  ASSERT_TRUE(check_cloud_sync_status(state_).ok());
  EXPECT_EQ(status()["unreviewedConflictCount"], 1);
}

// The cloud lists only its own conflicts; the ones the till recorded while applying pulled
// changes stay until a person settles them, and the count covers both.
TEST_F(SyncHealth, StatusAnswerKeepsTheConflictsTheTillRecorded) {
  sign_in("session-1");
  // Two conflicts carry the till's "pull-conflict:" prefix, one of them already reviewed. The
  // third came from the cloud and is absent from its next answer.
  ASSERT_TRUE(update_sync_last_status(scope_, [](Json& s) {
                s["recentConflicts"] = Json::array({Json{{"conflictId", "pull-conflict:c1"}, {"reviewed", false}},
                                                    Json{{"conflictId", "pull-conflict:c2"}, {"reviewed", true}},
                                                    Json{{"conflictId", "cloud-old"}, {"reviewed", false}}});
                s["unreviewedConflictCount"] = 2;
              }).ok());
  answer(SyncOperation::status, 200,
         R"({"recentConflicts":[{"conflictId":"cloud-1","reviewed":false}],"unreviewedConflictCount":1})");
  ASSERT_TRUE(check_cloud_sync_status(state_).ok());
  Json merged = status();
  std::vector<std::string> ids;
  for (const Json& entry : merged["recentConflicts"]) ids.push_back(entry["conflictId"].get<std::string>());
  // The cloud's list comes first and the till's own conflicts follow in their stored order.
  // "cloud-old" is gone because the new cloud list replaces the old one.
  EXPECT_EQ(ids, (std::vector<std::string>{"cloud-1", "pull-conflict:c1", "pull-conflict:c2"}));
  // The cloud's 1 plus the unreviewed c1 gives 2. The reviewed c2 stays in the list but isn't
  // counted.
  EXPECT_EQ(merged["unreviewedConflictCount"], 2);
}

TEST_F(SyncHealth, RefusedStatusChecksWithdrawTheCredentialThatWasRefused) {
  // Neither a device credential nor a session: nothing is sent.
  Status none = check_cloud_sync_status(state_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, kRefusedSession);
  EXPECT_EQ(requests_of(SyncOperation::status), 0u);

  // A refused session is not sent again.
  sign_in("session-refused");
  answer(SyncOperation::status, 401, R"({"error":"unauthorized"})");
  EXPECT_FALSE(check_cloud_sync_status(state_).ok());
  EXPECT_EQ(requests_of(SyncOperation::status), 1u);
  // The count below stays at 1, so the till remembers the refusal and answers from that without a
  // request.
  Status again = check_cloud_sync_status(state_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, kRefusedSession);
  EXPECT_EQ(requests_of(SyncOperation::status), 1u);

  // A refused device credential is revoked; another refusal changes no credential.
  const std::string credential = "dvc_" + std::string(64, 'a');
  // From here on the device credential is used in place of the refused session, which the bearer
  // check below confirms.
  ASSERT_TRUE(store_device_credential(scope_, StoredDeviceCredential{"d1", credential, false}).ok());
  fake_->add_device_credential(credential);
  // A 500 says nothing about the credential, so it must stay usable. The 401 that follows is what
  // revokes it.
  answer(SyncOperation::status, 500, "{}");
  EXPECT_FALSE(check_cloud_sync_status(state_).ok());
  EXPECT_FALSE(read_device_credential(state_)->revoked);
  answer(SyncOperation::status, 401, "{}");
  EXPECT_FALSE(check_cloud_sync_status(state_).ok());
  EXPECT_EQ(fake_->requests().back().bearer, credential);
  EXPECT_TRUE(read_device_credential(state_)->revoked);
}

TEST_F(SyncHealth, BranchIdIsEncodedInTheStatusQuery) {
  sign_in("session-1");
  // Left as it is, the "&" would end the parameter and the cloud would see the branch as "a b".
  set_branch("a b&c");
  answer(SyncOperation::status, 200, "{}");
  ASSERT_TRUE(check_cloud_sync_status(state_).ok());
  ASSERT_EQ(requests_of(SyncOperation::status), 1u);
  const std::string target = fake_->requests().back().target;
  // The part before "status?" is cut off, so the path may change without breaking the test. If the
  // text is missing, substr throws and the test fails.
  EXPECT_EQ(target.substr(target.find("status?")), "status?branchId=a%20b%26c");
}

TEST_F(SyncHealth, HealthRouteRefreshesAtMostOnceInFifteenSeconds) {
  // Starts are counted but not run, so the record stays empty and the two answers can be compared
  // exactly.
  set_starts(Starts::count_only);
  const Json first = health_route();
  const Json second = health_route();
  EXPECT_EQ(starts(), 1);
  // Both answers are equal although just the first started a refresh, so backgroundRefresh doesn't
  // tell whether this request started one. Until a check has been recorded, cloudReachable is
  // null, meaning unknown, and ok is true.
  for (const Json& answer : {first, second}) {
    EXPECT_EQ(answer, (Json{{"backgroundRefresh", true},
                            {"branchId", "s1"},
                            {"cloudError", nullptr},
                            {"cloudLinked", true},
                            {"cloudReachable", nullptr},
                            {"ok", true},
                            {"runtime", "desktop-native"},
                            {"serverTime", kNowText},
                            {"terminalId", "r1"}}));
  }
  // Tests both sides of the limit: 14999 ms after the start is too early, and one more makes
  // exactly 15000, which is enough.
  advance_wall_ms(14999);
  (void)health_route();
  EXPECT_EQ(starts(), 1);
  advance_wall_ms(1);
  (void)health_route();
  EXPECT_EQ(starts(), 2);

  // The refresh really asks the cloud, and the route answers what it recorded.
  set_starts(Starts::run);
  // The guard counts from the second start, so another full 15 seconds must pass before the
  // refresh below can begin.
  advance_wall_ms(15000);
  answer(SyncOperation::health, 200, R"({"ok":true,"serverTime":"2030-01-01T00:00:00Z"})");
  (void)health_route();
  // The refresh runs on its own thread. Without this wait the checks below could run before its
  // request and its record are done.
  join_threads();
  EXPECT_EQ(requests_of(SyncOperation::health), 1u);
  EXPECT_EQ(health_route()["serverTime"], "2030-01-01T00:00:00Z");
}

TEST_F(SyncHealth, AHealthRefreshThatCannotStartFailsTheRequestAndIsTriedAgain) {
  set_starts(Starts::refuse);
  ApiResponse refused = get_sync_health(state_, ApiRequest{}, RouteArgs{});
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("route handler panicked or was cancelled: "), std::string::npos);
  // The time of the last refresh is back at 0, so a failed start doesn't use up the 15 seconds.
  // The next request starts one although the clock hasn't moved.
  EXPECT_EQ(runtime_->last_health_refresh_ms.load(), 0u);
  set_starts(Starts::count_only);
  (void)health_route();
  EXPECT_EQ(starts(), 1);
}

TEST_F(SyncHealth, WithoutAPosApiUrlNothingIsAskedOrWritten) {
  // With no step to build a cloud context, the till behaves as one whose POS API URL isn't set,
  // although the fake is still running.
  runtime_->steps.build_cloud_context = nullptr;
  // Here cloudReachable is false and not null, ok is false, both ids are null, and there is no
  // backgroundRefresh field because no refresh is tried.
  EXPECT_EQ(health_route(), (Json{{"branchId", nullptr},
                                  {"cloudError", "POS API URL is not configured"},
                                  {"cloudLinked", true},
                                  {"cloudReachable", false},
                                  {"ok", false},
                                  {"runtime", "desktop-native"},
                                  {"serverTime", kNowText},
                                  {"terminalId", nullptr}}));
  EXPECT_EQ(check_cloud_health(state_).error().message, "POS API URL is not configured");
  EXPECT_FALSE(check_cloud_sync_status(state_).ok());
  // Null means that no health document was written. Together with the checks below it shows that
  // neither a thread nor a request was started.
  EXPECT_TRUE(health().is_null());
  EXPECT_EQ(starts(), 0);
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace pos
