// Push runs against the fake sync cloud: the owner's policy published first, the stored window
// read once, the run's budget, and one run at a time; one scripted case per row.
#include "core/sync/push_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/api_runtime/tenant_settings.h"
#include "core/local_db/document_layer.h"
#include "tests/sync/push_fixture.h"

namespace pos {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeSyncHook;
using testing_support::FakeSyncRequest;
using testing_support::stored_document;
using testing_support::stub_reply;
using testing_support::SyncOperation;

// An empty result counts as success, and a run that finds another under way or has no sync runtime
// also returns one, so cases check the effects as well.
void expect_run_ok(SyncPushStore& t) {
  if (std::optional<SyncError> failed = run_push_worker(t.state_)) ADD_FAILURE() << format_sync_error(*failed);
}

void set_setting(SyncPushStore& t, const std::string& key, const std::string& value, int64_t at,
                 const char* source) {
  ASSERT_TRUE(upsert_tenant_setting(t.state_, key, value, at, source).ok());
}

// Each row runs against its own fixture, and its name becomes part of the test's name, so names
// must be unique and hold only letters, digits and underscores.
const std::vector<PushCase> kCases = {
    {"OwnerPolicyIsPublishedOnceBeforeThePush",
     [](SyncPushStore& t) {
       const int64_t at = SyncPushStore::kNowMs;
       set_setting(t, "tax.mode", "inclusive", at, kSettingSourceOwner);
       // This row is left out of the publication because its source is governance, and the footer
       // below because its key is not one that gets published, though the owner set it.
       set_setting(t, "tax.universalRate", "17", at, kSettingSourceGovernance);
       set_setting(t, "receipt.footer", "Thanks", at, kSettingSourceOwner);
       expect_run_ok(t);
       EXPECT_EQ(t.fake_->published(SyncOperation::policy),
                 std::vector<Json>{Json::parse(R"({"settings":[{"key":"tax.mode","value":"inclusive"}],
                                                   "terminalId":"r1"})")});
       // The record keeps each published key with its row's update time. A later run compares
       // against it, which is why the second run below sends nothing.
       EXPECT_EQ(stored_document(t.scope_, "sync.tenantPolicyPublished"), Json({{"tax.mode", at}}));
       EXPECT_EQ(t.request_paths().front(), "/api/sync/policy");

       expect_run_ok(t);
       EXPECT_EQ(t.fake_->published(SyncOperation::policy).size(), 1u);

       // The time is 1,000 ms later than the recorded one, so the row counts as changed and is
       // published again on its own.
       set_setting(t, "tax.mode", "exclusive", at + 1000, kSettingSourceOwner);
       expect_run_ok(t);
       const std::vector<Json> published = t.fake_->published(SyncOperation::policy);
       ASSERT_EQ(published.size(), 2u);
       EXPECT_EQ(published[1]["settings"], Json::parse(R"([{"key":"tax.mode","value":"exclusive"}])"));
     }},
    {"FailedPolicyPublicationSendsNoPush",
     [](SyncPushStore& t) {
       set_setting(t, "tax.mode", "inclusive", SyncPushStore::kNowMs, kSettingSourceOwner);
       t.add_product("p1");
       t.fake_->script(SyncOperation::policy, stub_reply(500, R"({"error":"down"})"));
       // The tick is used here instead of the worker because it turns the returned error into the
       // log line checked next.
       push_tick(t.state_);
       EXPECT_EQ(t.log_count("push skipped (local_fault): cloud rejected the request with HTTP 500"), 1u);
       EXPECT_TRUE(t.push_bodies().empty());
       EXPECT_FALSE(stored_document(t.scope_, "sync.tenantPolicyPublished").has_value());
       // The policy goes out before the window is loaded, so a failure there leaves the window
       // unread for the next run. The in-progress flag must still be cleared, or later runs would
       // return at once.
       EXPECT_FALSE(t.runtime_->push_window_loaded.load());
       EXPECT_FALSE(t.runtime_->push_in_progress.load());
     }},
    {"StoredWindowIsReadOncePerProcessAndCapped",
     [](SyncPushStore& t) {
       // Pairs of stored window and loaded value: 500 is capped at 200, zero, negative and
       // fractional values load as 0, and 7 is kept. The 7 must stay last, since the check after
       // the loop relies on it.
       const std::pair<Json, uint64_t> stored[] = {{500, 200}, {0, 0}, {-3, 0}, {2.5, 0}, {7, 7}};
       for (const auto& [window, loaded] : stored) {
         // A new runtime has its loaded flag unset, so the document is read again for each pair.
         t.use_fresh_runtime();
         ASSERT_TRUE(write_document(t.scope_, "sync.pushWindow", Json{{"window", window}}).ok());
         expect_run_ok(t);
         EXPECT_EQ(t.runtime_->push_window.load(), loaded) << window;
         EXPECT_TRUE(t.runtime_->push_window_loaded.load());
       }
       // The runtime is still the one that loaded 7, so the 9 written here is not read. The outbox
       // is empty throughout, hence no push and no drained line.
       ASSERT_TRUE(write_document(t.scope_, "sync.pushWindow", Json{{"window", 9}}).ok());
       expect_run_ok(t);
       EXPECT_EQ(t.runtime_->push_window.load(), 7u);
       EXPECT_TRUE(t.push_bodies().empty());
       EXPECT_EQ(t.log_count("push drained"), 0u);
     }},
    {"RunStopsAfterFiveHundredBatches",
     [](SyncPushStore& t) {
       // A cloud that takes one change per request: each batch settles one change.
       testing_support::FakeSyncCloudOptions one_at_a_time;
       one_at_a_time.statement_limit = 1;
       t.start_fake(one_at_a_time);
       // One more than the 500 batches a run may send, so exactly one change is left pending.
       t.add_products(501);
       expect_run_ok(t);
       EXPECT_EQ(t.log_count("push drained 500 batch(es) this run; pausing with 1 change(s) still queued"), 1u);
       EXPECT_EQ(count_pending_outbox(t.scope_), 1);
     }},
    {"RunStopsOnceNinetySecondsHavePassed",
     [](SyncPushStore& t) {
       t.add_products(5);
       ASSERT_TRUE(write_document(t.scope_, "sync.pushWindow", Json{{"window", 1}}).ok());
       // The hook moves the set clock 90,001 ms after the first push, just past the budget. With a
       // window of 1 that push settles one of five changes, which leaves four.
       t.fake_->on(FakeSyncHook::after_push, [&t](const FakeSyncRequest&) { t.advance_monotonic_ms(90'001); });
       expect_run_ok(t);
       EXPECT_EQ(t.push_sizes(), std::vector<size_t>{1});
       EXPECT_EQ(t.log_count("push drained 1 batch(es) this run; pausing with 4 change(s) still queued"), 1u);
     }},
    {"SecondRunStartedTogetherReturnsAtOnce",
     [](SyncPushStore& t) {
       t.add_product("p1");
       std::promise<void> entered;
       std::promise<void> release;
       std::shared_future<void> released = release.get_future().share();
       std::atomic<bool> first_push{true};
       t.fake_->on(FakeSyncHook::before_push, [&](const FakeSyncRequest&) {
         // Only the first push may fulfil the promise, since setting it twice throws.
         if (!first_push.exchange(false)) return;
         entered.set_value();
         // The wait is bounded so that a failed case cannot hold the fake's request open for good.
         released.wait_for(30s);
       });
       std::optional<SyncError> first_result;
       std::thread first([&] { first_result = run_push_worker(t.state_); });
       EXPECT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
       EXPECT_TRUE(t.runtime_->push_in_progress.load());
       // The first run is held inside its push here, so this call has to come back without an
       // error and without waiting for it.
       EXPECT_FALSE(run_push_worker(t.state_).has_value());
       // The run that was turned away must not clear the flag, which belongs to the first run.
       EXPECT_TRUE(t.runtime_->push_in_progress.load());
       release.set_value();
       first.join();
       // The result is written on the other thread, so it is read only after the join.
       EXPECT_FALSE(first_result.has_value());
       EXPECT_FALSE(t.runtime_->push_in_progress.load());
       EXPECT_EQ(t.push_bodies().size(), 1u);
       EXPECT_EQ(t.states(), Json::parse(R"([{"entityKey":"product:p1","state":"acked"}])"));
     }},
    {"StateWithoutASyncRuntimeStartsNothing",
     [](SyncPushStore& t) {
       t.add_product("p1");
       // A change is queued, so the absence of requests comes from the null runtime and not from
       // an empty outbox.
       t.state_.sync = nullptr;
       expect_run_ok(t);
       push_tick(t.state_);
       EXPECT_TRUE(t.fake_->requests().empty());
     }},
};

class SyncPushWorker : public SyncPushStore, public ::testing::WithParamInterface<PushCase> {};

TEST_P(SyncPushWorker, Case) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Table, SyncPushWorker, ::testing::ValuesIn(kCases), push_case_name);

TEST(SyncPushWorkerPolicyRows, OnlyRowsChangedSinceTheirLastPublicationAreKept) {
  // Against the record below, the first row is kept as 200 is later than 100, and the second is
  // dropped as 100 equals 100. The third has no record and its time may be text. The last two are
  // dropped for a key that is no string and a fractional time.
  const std::vector<Json> rows = {
      {{"key", "tax.mode"}, {"value", "inclusive"}, {"updatedAt", 200}},
      {{"key", "tax.universalRate"}, {"value", "17"}, {"updatedAt", 100}},
      {{"key", "pricing.allowPriceOverride"}, {"value", "true"}, {"updatedAt", "300"}},
      {{"key", 4}, {"value", "x"}, {"updatedAt", 999}},
      {{"key", "session.requireOpenSession"}, {"value", "true"}, {"updatedAt", 2.5}},
  };
  const Json published = {{"tax.mode", 100}, {"tax.universalRate", 100}};
  EXPECT_EQ(select_unpublished_policy_rows(rows, published), (std::vector<Json>{rows[0], rows[2]}));
  // A record that is no object counts as nothing published, so the second row is kept too. The two
  // malformed rows stay out.
  EXPECT_EQ(select_unpublished_policy_rows(rows, Json("unreadable")), (std::vector<Json>{rows[0], rows[1], rows[2]}));
}

}  // namespace
}  // namespace pos
