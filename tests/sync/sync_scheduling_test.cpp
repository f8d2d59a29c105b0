// When the sync engine runs: a write wakes one sync worker, the background worker's waits follow
// what the pull brought, a push thread starts only when there is work, a cycle's status lines,
// and the exit's wait for the threads. Waits go through the test's sleep, which moves the clocks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/startup_settling.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/store_scope.h"
#include "core/sync/background_worker.h"
#include "core/sync/cloud_pull.h"
#include "core/sync/sync_cycle.h"
#include "core/sync/sync_threads.h"
#include "core/sync/sync_trigger.h"
#include "platform/clock.h"
#include "tests/sync/sync_scheduling_fixture.h"

namespace pos {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing_support::FakeSyncHook;
using testing_support::FakeSyncRequest;
using testing_support::stored_document;
using testing_support::stub_reply;
using testing_support::SyncOperation;

// Builds a scripted failure. The status matters for rejections, where the worker tells 429 and 503
// from other codes; the other kinds leave it at 0.
SyncError error_of(SyncErrorKind kind, uint16_t status = 0) { return SyncError{kind, "scripted", status}; }

// The upkeep steps of the LAN in the order the worker calls them, with the number of threads the
// sync engine had started at each.
class RecordingLan : public LanServices {
 public:
  // The count is fetched through a callback at each step, since more threads may start between one
  // step and the next.
  explicit RecordingLan(std::function<int()> starts) : starts_(std::move(starts)) {}
  void refill_receipt_lease_in_background(const ApiState&) const override { note("refill_receipt_lease"); }
  void request_stock_lease(const ApiState&) const override { note("request_stock_lease"); }
  void publish_shared_config_queue(const ApiState&) const override { note("publish_shared_config_queue"); }
  void lan_pki_upkeep(const ApiState&) const override { note("lan_pki_upkeep"); }
  void start_lan_listener_thread(const ApiState&) const override { note("start_lan_listener_thread"); }
  void start_lan_discovery(const ApiState&) const override { note("start_lan_discovery"); }
  void start_peer_probe_thread(const ApiState&) const override { note("start_peer_probe_thread"); }
  void start_consensus_thread(const ApiState&) const override { note("start_consensus_thread"); }

  // The LanServices methods are const, so the recordings have to be mutable.
  mutable std::vector<std::string> calls;
  mutable std::vector<int> starts_at;

 private:
  void note(const char* step) const {
    // Both lists grow together, so starts_at[i] belongs to calls[i].
    calls.push_back(step);
    starts_at.push_back(starts_());
  }
  std::function<int()> starts_;
};

class SyncScheduling : public SyncThreadsStore {
 protected:
  // Runs the background worker on this thread with the pull answering `pulls` in turn, and stops
  // it after the last; the wait before each pull.
  std::vector<int64_t> worker_waits(const std::vector<SyncResult<int64_t>>& pulls) {
    std::vector<int64_t> waits;
    int64_t waited = 0;
    size_t next = 0;
    bool stop = false;
    // The worker sleeps in slices, so the spans are added up until the next pull and then recorded
    // as one wait.
    on_sleep_ = [&](milliseconds span) { waited += span.count(); };
    runtime_->stop_requested = [&] { return stop; };
    runtime_->steps.pull = [&](const ApiState&) -> SyncResult<int64_t> {
      waits.push_back(waited);
      waited = 0;
      // The stop flag is raised while the last answer is handed out, so the worker ends before it
      // could index past the list. The list must hold at least one answer.
      SyncResult<int64_t> result = pulls[next++];
      stop = next == pulls.size();
      return result;
    };
    run_background_worker(state_);
    // The hook refers to locals of this function, so it must be gone before they are.
    on_sleep_ = nullptr;
    return waits;
  }
  // wire_runtime writes its hooks into whatever runtime_ points to, so it has to follow the swap.
  // Threads are only counted here, which keeps push bodies from running beside a worker that the
  // test drives on its own thread.
  void fresh_runtime() {
    use_fresh_runtime();
    wire_runtime();
    set_starts(Starts::count_only);
  }
  // Without a stored document this is null, and a field looked up in it is null too, so a
  // comparison fails instead of the test crashing.
  Json last_status() { return stored_document(scope_, "sync.lastStatus").value_or(Json()); }
};

// One worker serves both cycles. It is held in its first delay while ten writes arrive, then
// pushes; the write made during that push asks for another cycle, which the same worker runs after
// a second delay. Hence one start, two delays and one push, as the second cycle has nothing left
// to send.
TEST_F(SyncScheduling, TenWritesStartOneWorkerAndAWriteDuringTheCycleOneMore) {
  add_product("p1");
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  // The hook runs before the sleep moves the clocks, so while the worker is held here only the
  // loop below advances the time.
  on_sleep_ = [released](milliseconds span) {
    if (span == kSyncWorkerDelay) released.wait();
  };
  std::atomic<bool> asked{false};
  fake_->on(FakeSyncHook::before_push, [&](const FakeSyncRequest&) {
    // The exchange lets only the first push schedule another sync; otherwise every push would ask
    // for one more cycle.
    if (!asked.exchange(true)) schedule_sync_soon(state_);  // a write while the cycle pushes
  });

  for (int i = 0; i < 10; ++i) {
    schedule_sync_soon(state_);
    advance_wall_ms(10);
  }
  EXPECT_EQ(starts(), 1);
  // The first write comes at kNowMs and the tenth after nine steps of 10 ms, so the last one sets
  // the deadline to 90 ms plus the 15 s window.
  EXPECT_EQ(runtime_->fast_poll_deadline.load(), kNowMs + 90 + 15000);
  go.set_value();
  join_threads();

  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(sleeps_of(kSyncWorkerDelay), 2u);  // one wait per cycle: the burst's and the late write's
  EXPECT_FALSE(runtime_->sync_worker_running.load());
  EXPECT_FALSE(runtime_->sync_requested.load());
  EXPECT_EQ(requests_of(SyncOperation::push), 1u);
  const auto requests = fake_->requests();
  auto first_of = [&](SyncOperation operation) {
    return std::find_if(requests.begin(), requests.end(), [&](const FakeSyncRequest& r) { return r.operation == operation; });
  };
  // The first contact may be a pull or a bootstrap. A missing operation yields the end iterator,
  // which is later than any request, so the minimum picks the one that did happen.
  auto pull = std::min(first_of(SyncOperation::pull), first_of(SyncOperation::bootstrap));
  ASSERT_NE(pull, requests.end());
  EXPECT_LT(first_of(SyncOperation::push), pull);
  EXPECT_EQ(last_status()["syncDirection"], "idle");
}

// A refused start has to give back the running flag, or later writes would take a worker to be
// alive. The request flag stays set, so the wish to sync is not lost.
TEST_F(SyncScheduling, AWorkerThatCannotStartLeavesTheNextWriteFreeToStartOne) {
  ApiState without_runtime;
  without_runtime.data_dir = scope_;
  schedule_sync_soon(without_runtime);  // handler tests: nothing to wake

  set_starts(Starts::refuse);
  schedule_sync_soon(state_);
  EXPECT_EQ(starts(), 0);
  EXPECT_FALSE(runtime_->sync_worker_running.load());
  EXPECT_TRUE(runtime_->sync_requested.load());

  set_starts(Starts::count_only);
  schedule_sync_soon(state_);
  EXPECT_EQ(starts(), 1);
  EXPECT_TRUE(runtime_->sync_worker_running.load());
}

// Each entry in waits is the pause before the pull at the same index, so the first is the starting
// 2500 ms and each later one follows from the previous answer. Idle pulls add 2500 ms at a time up
// to 20000. A 429, a 503 or an offline answer gives 30000, a deadline exceeded returns to 2500,
// and a malformed answer or another refusal gives 20000.
TEST_F(SyncScheduling, BackgroundWaitsFollowWhatThePullBrought) {
  const SyncResult<int64_t> none = int64_t{0};
  const SyncResult<int64_t> one = int64_t{1};
  struct Case {
    const char* name;
    std::vector<SyncResult<int64_t>> pulls;
    std::vector<int64_t> waits;
    // Idle pulls inside the write window do not build up the back-off. Six waits of 2500 reach
    // 15000, where the window ends, so the seventh wait is 5000, as after a first idle pull.
    bool recent_write = false;
    // With the socket connected, a good pull is followed by 8000 instead of 2500, while the waits
    // after a malformed answer or lost connection stay at 20000 and 30000.
    bool socket_connected = false;
  } cases[] = {
      {"idle pulls back off to 20 s",
       {none, none, none, none, none, none, none, none, none, none},
       {2500, 5000, 7500, 10000, 12500, 15000, 17500, 20000, 20000, 20000}},
      {"a pull that brought changes", {none, none, one, none}, {2500, 5000, 7500, 2500}},
      {"within 15 s of a write", {none, none, none, none, none, none, none},
       {2500, 2500, 2500, 2500, 2500, 2500, 5000}, true},
      {"503, then idle", {none, error_of(SyncErrorKind::Rejected, 503), none}, {2500, 5000, 30000}},
      {"429", {error_of(SyncErrorKind::Rejected, 429), none}, {2500, 30000}},
      {"offline, then idle", {error_of(SyncErrorKind::Offline), none, none}, {2500, 30000, 20000}},
      {"deadline exceeded, malformed answer",
       {none, error_of(SyncErrorKind::DeadlineExceeded), error_of(SyncErrorKind::MalformedResponse), none},
       {2500, 5000, 2500, 20000}},
      {"other refusal", {error_of(SyncErrorKind::Rejected, 500), none}, {2500, 20000}},
      {"socket connected",
       {one, error_of(SyncErrorKind::MalformedResponse), error_of(SyncErrorKind::Offline), none},
       {2500, 8000, 20000, 30000}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_runtime();
    // The deadline is taken from the current test clock and not from kNowMs, because the waits of
    // earlier cases have already moved the time on.
    if (c.recent_write) runtime_->fast_poll_deadline.store(now_ms_.load() + 15000);
    runtime_->realtime_socket_connected.store(c.socket_connected);
    EXPECT_EQ(worker_waits(c.pulls), c.waits);
  }
}

// Runs the real pull against a scripted 503, which links the scripted table to actual HTTP
// answers: the second wait is the same 30000 ms.
TEST_F(SyncScheduling, BackgroundWorkerReallyPullsAndBacksOffFromABusyCloud) {
  fresh_runtime();
  // Both operations answer 503, so the outcome does not depend on which of them the pull asks for
  // first.
  fake_->script(SyncOperation::bootstrap, stub_reply(503, "{}"));
  fake_->script(SyncOperation::pull, stub_reply(503, "{}"));
  std::vector<int64_t> waits;
  int64_t waited = 0;
  on_sleep_ = [&](milliseconds span) { waited += span.count(); };
  runtime_->stop_requested = [&] { return waits.size() == 2; };
  runtime_->steps.pull = [&](const ApiState& state) {
    waits.push_back(waited);
    waited = 0;
    return pull_from_cloud(state);  // the real pull
  };
  run_background_worker(state_);
  EXPECT_EQ(waits, (std::vector<int64_t>{2500, 30000}));
  EXPECT_GE(requests_of(SyncOperation::bootstrap) + requests_of(SyncOperation::pull), 1u);
  EXPECT_EQ(log_count("background pull skipped (rejected): cloud rejected the request with HTTP 503"), 2u);
}

TEST_F(SyncScheduling, WithoutAPosApiUrlTheWorkerOnlyWaits) {
  fresh_runtime();
  auto lan = std::make_shared<RecordingLan>([this] { return starts(); });
  runtime_->lan = lan;
  // There is work waiting to be pushed, so the absence of thread starts comes from the missing URL
  // and not from an empty outbox.
  add_product("p1");
  std::vector<int64_t> passes;
  int64_t waited = 0;
  int pulls = 0;
  on_sleep_ = [&](milliseconds span) { waited += span.count(); };
  // The pull is never reached in this test, so the rounds are counted where the cloud context is
  // built. That step fails each time, giving the first wait of 2500 and then 20000 twice.
  runtime_->stop_requested = [&] { return passes.size() == 3; };
  runtime_->steps.pull = [&](const ApiState&) -> SyncResult<int64_t> { return int64_t{++pulls}; };
  runtime_->steps.build_cloud_context = [&](const ApiState&) -> Result<CloudContext> {
    passes.push_back(waited);
    waited = 0;
    return fail("POS API URL is not configured");
  };
  run_background_worker(state_);
  EXPECT_EQ(passes, (std::vector<int64_t>{2500, 20000, 20000}));
  EXPECT_EQ(pulls, 0);
  EXPECT_TRUE(lan->calls.empty());
  EXPECT_EQ(starts(), 0);
  EXPECT_TRUE(fake_->requests().empty());
}

// Even a forced cycle must not recreate a store that was deleted. Opening one for writing would
// bring files back, so each path that belongs to the store is checked after the thread has ended.
TEST_F(SyncScheduling, ACycleAfterTheTillsDataWasRemovedLaysNoStoreDown) {
  add_product("p1");
  ASSERT_TRUE(delete_local_store_files(scope_).ok());
  ASSERT_TRUE(start_sync_thread(state_, force_sync_thread).ok());
  join_threads();
  for (const auto& path : store_file_paths(store_file_path(scope_))) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(SyncScheduling, UpkeepStepsRunInOrderAfterThePull) {
  fresh_runtime();
  auto lan = std::make_shared<RecordingLan>([this] { return starts(); });
  runtime_->lan = lan;
  runtime_->steps.fbr_retry_pass = [](const ApiState&) {};
  // The push thread starts only for pending work. Without this product it would not add the start
  // that the first LAN step is expected to see.
  add_product("p1");
  (void)worker_waits({int64_t{0}});
  EXPECT_EQ(lan->calls, (std::vector<std::string>{"refill_receipt_lease", "request_stock_lease",
                                                  "publish_shared_config_queue", "lan_pki_upkeep",
                                                  "start_lan_listener_thread", "start_lan_discovery",
                                                  "start_peer_probe_thread", "start_consensus_thread"}));
  // The push thread starts before the lease refill, the fiscal retry before the stock lease.
  EXPECT_EQ(lan->starts_at, (std::vector<int>{1, 2, 2, 2, 2, 2, 2, 2}));
}

// An offline answer leads to a 30 s wait, cut into slices no longer than kWorkerWaitSlice. The
// stop turns true during the seventh slice, and the count staying at 7 shows that the worker asks
// between slices and does not sleep out the rest.
TEST_F(SyncScheduling, StopMidWaitEndsTheWorkerWithinOneSlice) {
  fresh_runtime();
  int slices_after_pull = 0;
  bool pulled = false;
  on_sleep_ = [&](milliseconds span) {
    EXPECT_LE(span, kWorkerWaitSlice);
    if (pulled) ++slices_after_pull;
  };
  runtime_->stop_requested = [&] { return slices_after_pull == 7; };
  runtime_->steps.pull = [&](const ApiState&) -> SyncResult<int64_t> {
    pulled = true;
    return error_of(SyncErrorKind::Offline);  // a 30 s wait follows
  };
  run_background_worker(state_);
  EXPECT_EQ(slices_after_pull, 7);
}

TEST_F(SyncScheduling, PushThreadsStartOnlyForWorkAndTenSecondsApart) {
  set_starts(Starts::count_only);
  spawn_sync_push_if_due(state_);  // empty outbox and journal
  EXPECT_EQ(starts(), 0);

  // Moving past the spacing first means the refusals that follow can come only from the pause and
  // the push in progress.
  advance_wall_ms(kPushSpawnSpacingMs);
  add_product("p1");
  // The pause is compared with the monotonic clock, whereas the ten-second spacing follows the
  // wall clock that this test advances.
  runtime_->push_paused_until_ms.store(static_cast<int64_t>(monotonic_now_ms()) + 60000);
  spawn_sync_push_if_due(state_);
  EXPECT_EQ(starts(), 0);
  runtime_->push_paused_until_ms.store(0);
  runtime_->push_in_progress.store(true);
  spawn_sync_push_if_due(state_);
  EXPECT_EQ(starts(), 0);
  runtime_->push_in_progress.store(false);

  spawn_sync_push_if_due(state_);
  EXPECT_EQ(starts(), 1);
  // One millisecond short of the spacing still blocks the start, and the next millisecond allows
  // it, so the limit itself is included.
  advance_wall_ms(kPushSpawnSpacingMs - 1);
  spawn_sync_push_if_due(state_);
  EXPECT_EQ(starts(), 1);
  advance_wall_ms(1);
  spawn_sync_push_if_due(state_);
  EXPECT_EQ(starts(), 2);

  // A refused start does not hold the next one back for ten seconds.
  advance_wall_ms(kPushSpawnSpacingMs);
  // The spawn time is compared before and after the refusal. Were it kept from the failed attempt,
  // the retry made straight afterwards would be held back by the spacing.
  const int64_t before = runtime_->last_push_spawn_at.load();
  set_starts(Starts::refuse);
  spawn_sync_push_if_due(state_);
  EXPECT_EQ(runtime_->last_push_spawn_at.load(), before);
  set_starts(Starts::count_only);
  spawn_sync_push_if_due(state_);
  EXPECT_EQ(starts(), 3);
}

// A refused start clears the started flag so that a later call can try again. Once a start
// succeeds, further calls report success without another thread, which leaves the count at 1.
TEST_F(SyncScheduling, BackgroundWorkerStartsOnceAndAgainAfterARefusedStart) {
  set_starts(Starts::refuse);
  EXPECT_FALSE(start_background_worker_once(state_).ok());
  EXPECT_FALSE(runtime_->background_worker_started.load());
  set_starts(Starts::count_only);
  EXPECT_TRUE(start_background_worker_once(state_).ok());
  EXPECT_TRUE(start_background_worker_once(state_).ok());
  EXPECT_EQ(starts(), 1);
}

// A refusal proves that the cloud can be reached, so the cycle goes on to pull and still returns
// the push error. With the connection lost a pull is pointless, so the count stays at 1 and the
// status reads offline.
TEST_F(SyncScheduling, ARefusedPushStillPullsAndALostConnectionDoesNot) {
  int pulls = 0;
  runtime_->steps.pull = [&](const ApiState&) -> SyncResult<int64_t> {
    ++pulls;
    return int64_t{0};
  };
  add_product("p1");
  answer_push(500, R"({"error":"boom"})");
  Status refused = run_sync_cycle(state_);
  ASSERT_FALSE(refused.ok());
  // A match at position 0 checks only the start of the message, leaving room for details after it.
  EXPECT_EQ(refused.error().message.rfind("cloud rejected the request with HTTP 500", 0), 0u) << refused.error().message;
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(last_status()["syncDirection"], "failed");
  EXPECT_EQ(last_status()["syncMessage"], "The cloud reported an error (HTTP 500). Sales are safe and will retry.");
  EXPECT_EQ(last_status()["syncInProgress"], false);

  env_vars_.set("POS_API_URL", "http://127.0.0.1:1/api");  // nothing listens there
  Status offline = run_sync_cycle(state_);
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error().message.rfind("cloud unreachable: ", 0), 0u) << offline.error().message;
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(last_status()["syncDirection"], "offline");

  // The earlier direct calls return their errors to the caller. The single log line comes from
  // this wrapper.
  run_logged_sync_cycle(state_);
  EXPECT_EQ(log_count("sync skipped: cloud unreachable: "), 1u);
}

TEST_F(SyncScheduling, ACompleteCycleSaysHowManyUpdatesItPulled) {
  int64_t pulled = 0;
  // The step reads the count by reference, so one hook serves every case in the loop.
  runtime_->steps.pull = [&](const ApiState&) -> SyncResult<int64_t> { return pulled; };
  const std::pair<int64_t, const char*> cases[] = {
      {1, "Sync complete. Pulled 1 cloud update."},
      {2, "Sync complete. Pulled 2 cloud updates."},
      {0, "Sync complete. No cloud updates found."},
  };
  for (const auto& [count, message] : cases) {
    pulled = count;
    EXPECT_TRUE(run_sync_cycle(state_).ok());
    EXPECT_EQ(last_status()["syncMessage"], message);
    EXPECT_EQ(last_status()["syncDirection"], "idle");
  }
  // A pull that does not apply makes the cycle return an error, yet the status shows idle and not
  // failed.
  runtime_->steps.pull = [](const ApiState&) -> SyncResult<int64_t> { return error_of(SyncErrorKind::NotApplicable); };
  EXPECT_FALSE(run_sync_cycle(state_).ok());
  EXPECT_EQ(last_status()["syncDirection"], "idle");
}

// Ten threads that can finish and one that cannot share the registry. Shutdown has to spend its
// budget on the stuck one, then let it go and leave the registry empty.
TEST_F(SyncScheduling, ExitJoinsFinishedThreadsAndLetsAStuckOneGoAtTheBudget) {
  runtime_->start_thread = nullptr;  // the process's own registry
  std::promise<void> all_started;
  std::shared_future<void> go = all_started.get_future().share();
  std::promise<void> unstick;
  std::shared_future<void> unstuck = unstick.get_future().share();
  std::atomic<int> ended{0};
  // The future is captured by value, so the stuck thread holds its own copy and can outlast the
  // shutdown.
  ASSERT_TRUE(start_sync_thread(state_, [unstuck](const ApiState&) { unstuck.wait(); }).ok());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(start_sync_thread(state_, [go, &ended](const ApiState&) {
      go.wait();
      ++ended;
    }).ok());
  }
  // None of the eleven bodies can have ended yet, as they all wait on a future, which makes the
  // count exact.
  EXPECT_EQ(registered_background_thread_count(), 11u);
  all_started.set_value();
  while (ended.load() < 10) std::this_thread::yield();

  // A monotonic clock that moves 250 ms on every reading.
  auto now = std::make_shared<std::atomic<uint64_t>>(1'000'000'000'000ULL);
  platform::set_monotonic_clock_for_tests([now] { return now->fetch_add(250'000'000ULL); });
  const uint64_t began = platform::monotonic_ns();
  shutdown_background_threads(4000ms);
  // The budget runs out after about sixteen readings of 250 ms, without that much real waiting.
  // The upper bound leaves room for four more readings.
  const uint64_t took = platform::monotonic_ns() - began;
  EXPECT_GE(took, 4'000'000'000ULL);
  EXPECT_LE(took, 5'000'000'000ULL);
  EXPECT_EQ(registered_background_thread_count(), 0u);
  EXPECT_TRUE(sync_stop_requested(state_));
  // The stuck thread is released only after the checks, so that it can end instead of waiting for
  // good.
  unstick.set_value();
}

// Threads are started one after another, each only once the previous body has signalled. Without
// cleaning up finished ones the registry would climb towards 1000.
TEST_F(SyncScheduling, OneShotThreadsDoNotPileUpInTheRegistry) {
  runtime_->start_thread = nullptr;
  size_t most = 0;
  for (int i = 0; i < 1000; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    ASSERT_TRUE(start_sync_thread(state_, [done](const ApiState&) { done->set_value(); }).ok());
    ended.wait();
    // The signal is sent from inside the body, so a finished thread may still be registered for a
    // moment. The peak is therefore held under a loose bound and not an exact number.
    most = std::max(most, registered_background_thread_count());
  }
  EXPECT_LT(most, 10u);
}

// A sign-in at start wakes the worker; its cycle (which reads the whole outbox on the store's
// connection) waits until the till has answered its first requests.
TEST_F(SyncScheduling, AWorkerWokenAtStartRunsItsCycleOnlyOnceTheStartUpSettled) {
  add_product("p1");
  // Two answers settle the start-up. The time source given here stays at 0, so the hour cannot run
  // out first and the answers alone decide.
  arm_startup_settling(StartupSettling{2, std::chrono::hours(1), [] { return int64_t{0}; }});
  runtime_->stop_requested = [] { return false; };  // an earlier test of the process may have ended it
  std::atomic<int> settle_slices{0};
  std::atomic<size_t> requests_while_settling{0};
  on_sleep_ = [&](milliseconds span) {
    // Only the waits for settling are of interest; the worker's ordinary delay and sleeps after
    // settling pass by uncounted.
    if (span == kSyncWorkerDelay || startup_settled()) return;
    requests_while_settling += fake_->requests().size();
    // Both answers arrive in the third slice, so the worker finds the start-up settled after it
    // and the count stops at 3. A request sent earlier would show in requests_while_settling.
    if (++settle_slices == 3) {
      note_api_answer();  // the sign-in's answer
      note_api_answer();  // the first page's
    }
  };
  schedule_sync_soon(state_);
  join_threads();
  // The settling state is not part of the fixture, so it is set back to needing no answers and no
  // time before other tests run.
  arm_startup_settling(StartupSettling{0, milliseconds(0), nullptr});

  EXPECT_EQ(settle_slices.load(), 3);
  EXPECT_EQ(requests_while_settling.load(), 0u);
  EXPECT_EQ(sleeps_of(kSyncWorkerDelay), 1u);
  EXPECT_EQ(requests_of(SyncOperation::push), 1u);
}

}  // namespace
}  // namespace pos
