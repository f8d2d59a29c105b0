// The pull against the fake sync cloud: bootstrap, pages behind the cursor, gap back-fill, the
// status after a failure, refused records, and the sync lock shared with the push.
#include "core/sync/cloud_pull.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/local_db/document_layer.h"
#include "core/sync/pull_apply.h"
#include "tests/sync/push_fixture.h"

namespace pos {
namespace {

using testing_support::stored_document;

Json product_change(const std::string& id, int64_t sequence, const std::string& name = "Tea") {
  return Json{{"changeId", "c-" + id},
              {"branchSequence", sequence},
              {"entityType", "product"},
              {"entityId", id},
              {"operation", "upsert"},
              {"terminalId", "r2"},
              {"payload", {{"id", id}, {"tenantId", "t1"}, {"locationId", "l1"}, {"name", name}, {"price", 2.5}}}};
}

// `last` tells how far the feed reaches and need not match the changes: an empty page may still
// carry 7 and move the cursor there.
Json page_of(std::vector<Json> changes, int64_t last) {
  return Json{{"changes", std::move(changes)}, {"lastBranchSequence", last}, {"serverTime", "2026-01-01T00:00:00Z"}};
}

// A page of `count` products with sequences since+1 onwards.
Json full_page(int64_t since, int64_t count) {
  std::vector<Json> changes;
  for (int64_t i = 1; i <= count; ++i) changes.push_back(product_change("q" + std::to_string(since + i), since + i));
  return page_of(std::move(changes), since + count);
}

void answer(SyncPushStore& t, testing_support::SyncOperation operation, unsigned status, const Json& body) {
  testing_support::StubReply reply = testing_support::stub_reply(status, body.dump());
  reply.headers.emplace_back("Content-Type", "application/json");
  t.fake_->script(operation, reply, 1);
}
void answer_pull(SyncPushStore& t, const Json& page) { answer(t, testing_support::SyncOperation::pull, 200, page); }

// Branch s1 and version 2 are what a finished bootstrap stores, so the pull goes straight to the
// pages after `since`. `extra` is merged last and can replace these keys as well as add to them.
void mark_bootstrapped(SyncPushStore& t, int64_t since, Json extra = Json::object()) {
  Json cursor{{"bootstrappedBranchId", "s1"}, {"bootstrappedVersion", 2}, {"lastBranchSequence", since},
              {"requestedBranchId", "s1"}};
  cursor.update(extra);
  ASSERT_TRUE(write_document(t.scope_, "sync.pullCursor", cursor).ok());
}

int64_t pulled(SyncPushStore& t) {
  SyncResult<int64_t> result = pull_from_cloud(t.state_);
  if (!result.ok()) {
    ADD_FAILURE() << format_sync_error(result.error());
    return -1;
  }
  return result.value();
}

// Covers the whole case, not just the last pull, so the counts checked below add up over repeated
// pulls. Pushes are left out.
std::vector<std::string> pull_targets(const SyncPushStore& t) {
  std::vector<std::string> targets;
  for (const auto& request : t.fake_->requests()) {
    if (request.operation == testing_support::SyncOperation::pull ||
        request.operation == testing_support::SyncOperation::bootstrap) {
      targets.push_back(request.target);
    }
  }
  return targets;
}

Json cursor(const SyncPushStore& t) { return stored_document(t.scope_, "sync.pullCursor").value_or(Json()); }
Json status(const SyncPushStore& t) { return stored_document(t.scope_, "sync.lastStatus").value_or(Json()); }

const std::vector<PushCase> kCases = {
    {"BootstrapWritesRecordsAndCursorOnce",
     [](SyncPushStore& t) {
       answer(t, testing_support::SyncOperation::bootstrap, 200,
              page_of({product_change("a", 8), product_change("b", 9), product_change("c", 10)}, 10));
       answer_pull(t, page_of({}, 10));
       EXPECT_EQ(pulled(t), 3);
       EXPECT_EQ(t.rows("SELECT id FROM products ORDER BY id").size(), 3u);
       const Json stored = cursor(t);
       EXPECT_EQ(stored["bootstrappedVersion"], 2);
       EXPECT_EQ(stored["bootstrappedBranchId"], "s1");
       EXPECT_EQ(stored["lastBranchSequence"], 10);
       EXPECT_EQ(status(t)["pulledCount"], 3);
       const std::vector<std::string> targets = pull_targets(t);
       ASSERT_EQ(targets.size(), 2u);
       EXPECT_NE(targets[0].find("bootstrap?branchId=s1&limitPerEntity=1000"), std::string::npos);
       EXPECT_NE(targets[1].find("pull?branchId=s1&since=10&limit=200&excludeTerminalId=r1"), std::string::npos);
       answer_pull(t, page_of({}, 10));
       EXPECT_EQ(pulled(t), 0);
       EXPECT_EQ(pull_targets(t).size(), 3u);  // no second bootstrap
     }},
    {"OneBootstrappedRecordIsSingular",
     [](SyncPushStore& t) {
       answer(t, testing_support::SyncOperation::bootstrap, 200, page_of({product_change("a", 1)}, 1));
       // The page after the bootstrap fails, so the download message stays to be read.
       answer(t, testing_support::SyncOperation::pull, 500, Json{{"error", "later"}});
       EXPECT_FALSE(pull_from_cloud(t.state_).ok());
       EXPECT_EQ(status(t)["syncMessage"], "Downloaded 1 cloud record.");
       // The bootstrap's cursor is stored before the first page is asked for, so a failure there
       // does not cost a second download of everything.
       EXPECT_EQ(cursor(t)["lastBranchSequence"], 1);
     }},
    {"CursorOfAnotherBranchStartsOver",
     [](SyncPushStore& t) {
       // Sequence 50 was counted in branch s9 and says nothing about s1, so the pull bootstraps
       // again and the next page starts from the new answer's 0.
       mark_bootstrapped(t, 50, Json{{"bootstrappedBranchId", "s9"}, {"requestedBranchId", "s9"}});
       answer(t, testing_support::SyncOperation::bootstrap, 200, page_of({}, 0));
       answer_pull(t, page_of({}, 0));
       EXPECT_EQ(pulled(t), 0);
       const std::vector<std::string> targets = pull_targets(t);
       ASSERT_EQ(targets.size(), 2u);
       EXPECT_NE(targets[1].find("since=0&"), std::string::npos);
     }},
    {"FullPageAsksAgainAndShortPageEnds",
     [](SyncPushStore& t) {
       mark_bootstrapped(t, 0);
       // A page as long as the limit of 200 may have more behind it, so the pull asks again from
       // 200. The 199 that follow are fewer than the limit and end it without a third request.
       answer_pull(t, full_page(0, 200));
       answer_pull(t, full_page(200, 199));
       EXPECT_EQ(pulled(t), 399);
       const std::vector<std::string> targets = pull_targets(t);
       ASSERT_EQ(targets.size(), 2u);
       EXPECT_NE(targets[1].find("since=200&"), std::string::npos);
       EXPECT_EQ(cursor(t)["lastBranchSequence"], 399);
       // A pull outside a cycle (the background poll) leaves the till idle, not downloading.
       const Json written = status(t);
       EXPECT_EQ(written["syncInProgress"], false);
       EXPECT_EQ(written["syncDirection"], "idle");
       EXPECT_EQ(written["syncMessage"], "Sync complete. Pulled 399 cloud updates.");
     }},
    {"EmptyPageStillMovesCursorAndStatus",
     [](SyncPushStore& t) {
       mark_bootstrapped(t, 5);
       answer_pull(t, page_of({}, 7));
       EXPECT_EQ(pulled(t), 0);
       // The cursor takes the page's 7 even with nothing to apply; left at 5, the next pull would
       // ask for the same stretch again.
       EXPECT_EQ(cursor(t)["lastBranchSequence"], 7);
       const Json written = status(t);
       EXPECT_EQ(written["lastBranchSequence"], 7);
       EXPECT_EQ(written["pulledCount"], 0);
       EXPECT_TRUE(written["lastPullAt"].is_string());
     }},
    {"GapBackFilledOnceSkippingOwnSequences",
     [](SyncPushStore& t) {
       // From cursor 10 the page brings 11, 14, 15 and 19. Missing are 12 and 13, known as this
       // till's own, and 16 to 18, so one request for 3 changes after 15 is enough. The 20 in its
       // answer lies outside the gap and is ignored, which leaves 4 + 3 = 7 applied.
       mark_bootstrapped(t, 10, Json{{"ownSequences", {12, 13}}});
       answer_pull(t, page_of({product_change("a", 11), product_change("b", 14), product_change("c", 15),
                               product_change("d", 19)},
                              19));
       answer_pull(t, page_of({product_change("e", 16), product_change("f", 17), product_change("g", 18),
                               product_change("h", 20)},
                              20));
       EXPECT_EQ(pulled(t), 7);
       const std::vector<std::string> targets = pull_targets(t);
       ASSERT_EQ(targets.size(), 2u);
       EXPECT_NE(targets[1].find("pull?branchId=s1&since=15&limit=3"), std::string::npos);
       // The till's own changes must show up in a back-fill: a sequence that turns out to be its
       // own is settled, as a later case shows, while a filtered one would stay a gap.
       EXPECT_EQ(targets[1].find("excludeTerminalId"), std::string::npos);
       EXPECT_TRUE(t.rows("SELECT id FROM products WHERE id = 'h'").empty());
       EXPECT_EQ(cursor(t)["gapsHealed"], 3);
       EXPECT_EQ(t.log_count("pull gap back-fill: 3 healed, 0 permanent (burned sequences)"), 1u);
       EXPECT_EQ(read_pull_cursor(t.scope_)["lastContiguousSeq"], 19);
     }},
    {"WideGapAskedTwiceThenPermanent",
     [](SyncPushStore& t) {
       std::vector<std::chrono::milliseconds> slept;
       t.runtime_->sleep = [&](std::chrono::milliseconds pause) { slept.push_back(pause); };
       mark_bootstrapped(t, 0);
       // Sequences 1 to 500 are missing, more than the 200 asked for at once. The first try brings
       // 1 and the second nothing, so 500 - 1 = 499 are given up as permanent, those beyond the
       // first 200 included. The single 250 ms pause lies between the two tries.
       answer_pull(t, page_of({product_change("a", 501)}, 501));
       answer_pull(t, page_of({product_change("b", 1)}, 1));
       answer_pull(t, page_of({}, 1));
       EXPECT_EQ(pulled(t), 2);
       const std::vector<std::string> targets = pull_targets(t);
       ASSERT_EQ(targets.size(), 3u);
       for (size_t i = 1; i < 3; ++i) EXPECT_NE(targets[i].find("since=0&limit=200"), std::string::npos);
       EXPECT_EQ(cursor(t)["gapsPermanent"], 499);
       EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)}));
     }},
    {"BillionWideGapCostsTwoRequests",
     [](SyncPushStore& t) {
       t.runtime_->sleep = [](std::chrono::milliseconds) {};
       mark_bootstrapped(t, 0);
       // The gap runs from 1 to 1'000'000'000, and the cost has to stay at the page plus two tries
       // however wide it is. Only the page is scripted here; the tries get the fake's default
       // answer.
       answer_pull(t, page_of({product_change("a", 1'000'000'001)}, 1'000'000'001));
       EXPECT_EQ(pulled(t), 1);
       EXPECT_EQ(pull_targets(t).size(), 3u);
       EXPECT_EQ(cursor(t)["gapsPermanent"], 1'000'000'000);
     }},
    {"OwnChangeInBackFillIsNotApplied",
     [](SyncPushStore& t) {
       t.add_product("b", "Local");
       mark_bootstrapped(t, 0);
       answer_pull(t, page_of({product_change("a", 2)}, 2));
       // Sequence 1 is the one missing before 2, and it turns out to be this till's own. The row
       // keeps its local name and the change is not counted, but its sequence is remembered in
       // ownSequences, so later pulls do not take it for a gap.
       Json own = product_change("b", 1, "Older");
       own["terminalId"] = "r1";
       answer_pull(t, page_of({own}, 1));
       EXPECT_EQ(pulled(t), 1);
       EXPECT_EQ(t.rows("SELECT name FROM products WHERE id = 'b'")[0]["name"], "Local");
       EXPECT_EQ(pull_targets(t).size(), 2u);  // settled at the first try
       EXPECT_EQ(cursor(t)["ownSequences"], Json::array({1}));
     }},
    {"ResolutionAfterBusyCloudWritesOffline",
     [](SyncPushStore& t) {
       mark_bootstrapped(t, 0);
       // The outcome of pull_after_resolution is read from the status. A busy cloud counts as
       // unreachable but not as a fault of the till, hence `ok` stays true.
       answer(t, testing_support::SyncOperation::pull, 503, Json{{"error", "busy"}});
       pull_after_resolution(t.state_);
       const Json written = status(t);
       EXPECT_EQ(written["syncDirection"], "offline");
       EXPECT_EQ(written["ok"], true);
       EXPECT_EQ(written["cloudReachable"], false);
       t.runtime_->steps.build_cloud_context = nullptr;
       pull_after_resolution(t.state_);
       EXPECT_EQ(status(t)["syncDirection"], "idle");
     }},
    {"UnknownTypeAndRefusedRecordKeepTheFeedMoving",
     [](SyncPushStore& t) {
       mark_bootstrapped(t, 0);
       // Carries neither changeId nor branchSequence, so its conflict id is made from the type and
       // the entity id and ends in 0.
       Json widget{{"entityType", "widget"}, {"entityId", "w1"}, {"operation", "upsert"}, {"payload", nullptr}};
       Json refused = product_change("bad", 2);
       // A null name and a text price get this one record refused. The change c behind it is still
       // applied, and the cursor moves on to 3, past the refused record, which stays visible in
       // the conflict list.
       refused["payload"] = Json{{"id", "bad"}, {"name", nullptr}, {"price", "not a price"}};
       answer_pull(t, page_of({product_change("a", 1), refused, product_change("c", 3), widget}, 3));
       EXPECT_EQ(pulled(t), 2);
       EXPECT_EQ(cursor(t)["lastBranchSequence"], 3);
       const Json written = status(t);
       ASSERT_EQ(written["recentConflicts"].size(), 2u);
       EXPECT_EQ(written["recentConflicts"][0]["resolution"], "apply_failed");
       EXPECT_EQ(written["recentConflicts"][1]["conflictId"], "pull-conflict:widget:w1:0");
       EXPECT_EQ(written["unreviewedConflictCount"], 2);
     }},
    {"StoreFailureEndsThePageAndTheCursorStays",
     [](SyncPushStore& t) {
       mark_bootstrapped(t, 4);
       // A failing store ends the page and comes back as LocalFault. The product at 5 stands
       // before the payment in the page, but the cursor stays at 4 all the same, so the next pull
       // asks for both sequences again.
       t.runtime_->steps.write_replica_record = [](const ApiState&, std::string_view, const Json&,
                                                   const EntityHashUpsert&) {
         return Status(fail("disk I/O error"));
       };
       Json payment{{"changeId", "c-pay"}, {"branchSequence", 6}, {"entityType", "payment"}, {"entityId", "pay1"},
                    {"operation", "upsert"}, {"payload", {{"id", "pay1"}}}};
       answer_pull(t, page_of({product_change("a", 5), payment}, 6));
       SyncResult<int64_t> failed = pull_from_cloud(t.state_);
       ASSERT_FALSE(failed.ok());
       EXPECT_EQ(failed.error().kind, SyncErrorKind::LocalFault);
       EXPECT_EQ(cursor(t)["lastBranchSequence"], 4);
       answer_pull(t, page_of({}, 6));
       EXPECT_EQ(pulled(t), 0);
       const std::vector<std::string> targets = pull_targets(t);
       ASSERT_EQ(targets.size(), 2u);
       EXPECT_NE(targets[1].find("since=4&"), std::string::npos);
     }},
    {"PullWaitsForAnUnansweredPush",
     [](SyncPushStore& t) {
       mark_bootstrapped(t, 0);
       t.add_product("p1");
       std::atomic<bool> push_arrived{false};
       std::atomic<bool> release{false};
       // Runs while the push is out and unanswered, and holds the reply back until `release` is
       // set.
       t.fake_->on(testing_support::FakeSyncHook::before_push, [&](const testing_support::FakeSyncRequest&) {
         push_arrived = true;
         while (!release) std::this_thread::yield();
       });
       std::thread pusher([&] { (void)t.push(); });
       while (!push_arrived) std::this_thread::yield();
       std::thread puller([&] { (void)pull_from_cloud(t.state_); });
       // Gives the puller time to reach the lock that the push still holds. The puller starts only
       // once push_arrived is set, so the push is sure to have come first.
       for (int i = 0; i < 1000; ++i) std::this_thread::yield();
       release = true;
       // Both threads have to be joined before the case returns, because the hook uses the two
       // flags by reference and destroying a joinable std::thread ends the process.
       pusher.join();
       puller.join();
       std::vector<testing_support::FakeSyncRequest> seen = t.fake_->requests();
       ASSERT_GE(seen.size(), 2u);
       EXPECT_EQ(seen[0].operation, testing_support::SyncOperation::push);
       EXPECT_EQ(seen[1].operation, testing_support::SyncOperation::pull);
     }},
};

class SyncPull : public SyncPushStore, public ::testing::WithParamInterface<PushCase> {};
TEST_P(SyncPull, Case) { GetParam().run(*this); }
INSTANTIATE_TEST_SUITE_P(Cases, SyncPull, ::testing::ValuesIn(kCases), push_case_name);

}  // namespace
}  // namespace pos
