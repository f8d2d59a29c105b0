// The conflict list and its resolution at the handler: local conflicts settled on the till and
// marked in "sync.lastStatus", cloud conflicts sent to the fake's conflict endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/local_db/document_layer.h"
#include "core/sync/sync_conflicts.h"
#include "tests/sync/sync_scheduling_fixture.h"

namespace pos {
namespace {

using testing_support::SyncOperation;

// Builds an unreviewed entry for recentConflicts. The entityKey joins type and id, so "product"
// and "p1" give "product:p1". It carries no cloudPayload; a test that wants keep-cloud to succeed
// has to add one.
Json local_conflict(const std::string& id, const std::string& entity_type, const std::string& entity_id) {
  return Json{{"conflictId", id},
              {"entityKey", entity_type + ":" + entity_id},
              {"entityType", entity_type},
              {"entityId", entity_id},
              {"message", "Cloud and local versions differ"},
              {"status", "needs_review"},
              {"reviewed", false}};
}

// Calls the conflict handlers directly with the fixture's state. A test seeds "sync.lastStatus"
// through store_conflicts(), resolves an entry, then compares the answer with what status() reads
// back from the store.
class SyncConflicts : public SyncThreadsStore {
 protected:
  void SetUp() override {
    SyncThreadsStore::SetUp();
    // The base SetUp comes first, since this adjusts the fixture it builds. The tests then read
    // starts() to see whether a resolution asked for a sync.
    set_starts(Starts::count_only);
  }
  // The id goes in as plain text, without passing through a URL, so a test can use characters such
  // as a space or a slash.
  ApiResponse resolve(const std::string& id, const std::string& action) {
    RouteArgs args;
    args.params.emplace_back("id", id);
    args.params.emplace_back("action", action);
    return resolve_sync_conflict(state_, ApiRequest{}, args);
  }
  // Replaces the whole document. The count starts as the list's length, so an entry that is not an
  // object counts as unreviewed too, and "syncMessage" is there to show that a resolution leaves
  // other members alone. A failed ASSERT here leaves only this helper; the calling test runs on.
  void store_conflicts(const Json& list) {
    ASSERT_TRUE(write_document(scope_, "sync.lastStatus",
                               Json{{"recentConflicts", list}, {"unreviewedConflictCount", list.size()},
                                    {"syncMessage", "kept"}})
                    .ok());
  }
  // Reads the store afresh on each call, so a check after a resolution sees what was saved. An
  // absent document reads as null.
  Json status() { return testing_support::stored_document(scope_, "sync.lastStatus").value_or(Json()); }
  Json listed() {
    ApiResponse response = list_sync_conflicts(state_, ApiRequest{}, RouteArgs{});
    EXPECT_EQ(response.status, 200);
    return Json::parse(response.body);
  }
  static std::string code_of(const ApiResponse& response) {
    return Json::parse(response.body).value("error", "");
  }
};

// Covers three stored states: no document, a document without the member, and a member that is not
// an array, which comes back unchanged.
TEST_F(SyncConflicts, TheListIsTheStoredMemberOrEmpty) {
  EXPECT_EQ(listed(), Json::array());
  ASSERT_TRUE(write_document(scope_, "sync.lastStatus", Json{{"syncMessage", "x"}}).ok());
  EXPECT_EQ(listed(), Json::array());
  ASSERT_TRUE(write_document(scope_, "sync.lastStatus", Json{{"recentConflicts", "text"}}).ok());
  EXPECT_EQ(listed(), "text");
}

TEST_F(SyncConflicts, IgnoreMarksEveryEntryOfTheIdAndRecountsTheUnreviewed) {
  // The id c1 stands at indexes 0 and 3, with a plain string between them that the marking has to
  // step over.
  store_conflicts(Json::array({local_conflict("pull-conflict:c1", "product", "p1"),
                               local_conflict("pull-conflict:c2", "product", "p2"), "not an object",
                               local_conflict("pull-conflict:c1", "product", "p1")}));
  ApiResponse answer = resolve("pull-conflict:c1", "ignore");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["action"], "ignore");
  EXPECT_EQ(body["conflictId"], "pull-conflict:c1");
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["resolution"], "ignored");
  // The answer's status is fuller than the stored document, which was seeded with only three
  // members.
  EXPECT_EQ(body["status"].size(), 18u);
  EXPECT_EQ(body["status"]["unreviewedConflictCount"], 2);  // c2 and the text

  const Json stored = status();
  for (size_t at : {0u, 3u}) {
    EXPECT_EQ(stored["recentConflicts"][at]["reviewed"], true);
    EXPECT_EQ(stored["recentConflicts"][at]["resolution"], "ignored");
    EXPECT_EQ(stored["recentConflicts"][at]["reviewNote"], "Resolved with ignored.");
  }
  EXPECT_EQ(stored["recentConflicts"][1]["reviewed"], false);
  EXPECT_EQ(stored["unreviewedConflictCount"], 2);
  EXPECT_EQ(stored["syncMessage"], "kept");
  EXPECT_EQ(starts(), 0);  // nothing asked of the cloud

  // The "pull-conflict:" prefix keeps an unknown id local: it is answered 404 and is not sent on
  // to the cloud.
  ApiResponse unknown = resolve("pull-conflict:nope", "ignore");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(code_of(unknown), "sync_conflict_not_found");
}

TEST_F(SyncConflicts, KeepCloudAppliesTheStoredPayloadOrRefusesWithoutChangingAnything) {
  add_product("p1", "Local tea");
  Json with_payload = local_conflict("pull-conflict:p", "product", "p1");
  with_payload["cloudPayload"] = Json{{"id", "p1"}, {"tenantId", "t1"}, {"locationId", "l1"}, {"name", "Cloud tea"},
                                      {"price", 3.5}, {"createdAt", 1}, {"updatedAt", 2}};
  // The order matters: the checks below address u, none and p as indexes 0, 1 and 2.
  store_conflicts(Json::array({local_conflict("pull-conflict:u", "noSuchType", "x1"),
                               local_conflict("pull-conflict:none", "product", "p1"), with_payload}));

  // This entry has no payload either, yet the answer is 500 and not 409, so the unsupported type
  // is reported ahead of the missing payload.
  ApiResponse unsupported = resolve("pull-conflict:u", "keep-cloud");
  EXPECT_EQ(unsupported.status, 500);
  EXPECT_EQ(code_of(unsupported), "sync_conflict_apply_failed");
  EXPECT_EQ(status()["recentConflicts"][0]["reviewed"], false);
  // Keeping the local version applies nothing, so the entry that keep-cloud refused can still be
  // settled.
  EXPECT_EQ(resolve("pull-conflict:u", "keep-local").status, 200);
  EXPECT_EQ(status()["recentConflicts"][0]["resolution"], "kept_local");

  ApiResponse no_payload = resolve("pull-conflict:none", "keep-cloud");
  EXPECT_EQ(no_payload.status, 409);
  EXPECT_EQ(code_of(no_payload), "sync_conflict_payload_missing");
  EXPECT_EQ(Json::parse(no_payload.body)["message"], "Conflict has no cloud version to apply.");
  EXPECT_EQ(status()["recentConflicts"][1]["reviewed"], false);
  EXPECT_EQ(rows("SELECT name FROM products WHERE id = 'p1'")[0]["name"], "Local tea");

  ApiResponse kept = resolve("pull-conflict:p", "keep-cloud");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(Json::parse(kept.body)["resolution"], "kept_cloud");
  EXPECT_EQ(rows("SELECT name FROM products WHERE id = 'p1'")[0]["name"], "Cloud tea");
  EXPECT_EQ(status()["recentConflicts"][2]["reviewed"], true);
  // Of three entries, u and p are settled, which leaves the one without a payload.
  EXPECT_EQ(status()["unreviewedConflictCount"], 1);
}

// Neither entry has a payload, but the messages name the type and the id, so those are checked
// first. A numeric id counts as missing.
TEST_F(SyncConflicts, KeepCloudNeedsTheEntityTypeAndId) {
  Json no_type = local_conflict("pull-conflict:t", "product", "p1");
  no_type.erase("entityType");
  Json no_id = local_conflict("pull-conflict:i", "product", "p1");
  no_id["entityId"] = 5;
  store_conflicts(Json::array({no_type, no_id}));
  EXPECT_EQ(Json::parse(resolve("pull-conflict:t", "keep-cloud").body)["message"], "conflict entity type is missing");
  EXPECT_EQ(Json::parse(resolve("pull-conflict:i", "keep-cloud").body)["message"], "conflict entity id is missing");
}

TEST_F(SyncConflicts, CloudConflictsGoToTheCloudEncodedAsOneSegment) {
  sign_in("session-1");
  testing_support::StubReply reply = testing_support::stub_reply(200, R"({"ok":true,"from":"cloud"})");
  reply.headers.emplace_back("Content-Type", "application/json");
  // Two scripted answers serve the first two resolutions; the third gets the fake's own reply.
  fake_->script(SyncOperation::conflicts, reply, 2);
  ApiResponse answer = resolve("a b/c", "keep-local");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(Json::parse(answer.body), (Json{{"from", "cloud"}, {"ok", true}}));
  std::vector<testing_support::FakeSyncRequest> seen = fake_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The space becomes %20 and the slash %2F; a bare slash would split the id into two path
  // segments.
  EXPECT_EQ(seen[0].target, "/api/sync/conflicts/a%20b%2Fc/keep-local");
  EXPECT_EQ(seen[0].body, (Json{{"branchId", "s1"}}));
  EXPECT_EQ(seen[0].bearer, "session-1");
  EXPECT_EQ(starts(), 1);  // the refresh after the resolution

  // Thirteen bytes without the colon is a cloud id.
  EXPECT_EQ(resolve("pull-conflict", "ignore").status, 200);
  EXPECT_EQ(fake_->requests().back().target, "/api/sync/conflicts/pull-conflict/ignore");

  // The fake knows no such conflict: a failed cloud call.
  ApiResponse failed = resolve("cfl-unknown", "ignore");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(code_of(failed), "sync_conflict_cloud_resolve_failed");
  // Each of the two successful resolutions added one start; the failed one added none.
  EXPECT_EQ(starts(), 2);
}

TEST_F(SyncConflicts, WithoutACloudOnlyLocalConflictsCanBeSettled) {
  // With no step to build a cloud context, an id without the local prefix is answered 503.
  runtime_->steps.build_cloud_context = nullptr;
  ApiResponse cloud = resolve("cfl-1", "ignore");
  EXPECT_EQ(cloud.status, 503);
  EXPECT_EQ(code_of(cloud), "sync_cloud_unreachable");
  EXPECT_EQ(Json::parse(cloud.body)["message"],
            "Cloud conflict resolution requires a cloud connection: POS API URL is not configured");
  // A local conflict is settled in the till's own store, so the same setup still answers 200.
  store_conflicts(Json::array({local_conflict("pull-conflict:c1", "product", "p1")}));
  EXPECT_EQ(resolve("pull-conflict:c1", "ignore").status, 200);
}

}  // namespace
}  // namespace pos
