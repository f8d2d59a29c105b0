#pragma once
// A retail till of tenant "t1" (store "s1", register "r1") whose POS API URL is the fake sync
// cloud, with the cloud's key stored as the tenant's onboarding key, a sync runtime of its own and
// both clocks set by the test. The fake's answers are scripted per case; nothing sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/onboarding_state.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/push_batch.h"
#include "core/sync/sync_runtime.h"
#include "tests/support/fake_sync_cloud.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/sync/sync_journal_fixture.h"

namespace pos {

class SyncPushStore : public SyncJournalStore {
 public:
  // Open to the cases of a table, which are written outside the fixture.
  using SyncJournalStore::add_order;
  using SyncJournalStore::add_product;
  using SyncJournalStore::kNowMs;
  using SyncJournalStore::pass;
  using SyncJournalStore::rows;
  using SyncJournalStore::run;
  using SyncJournalStore::scope_;

  void SetUp() override {
    SyncJournalStore::SetUp();
    now_ms_ = kNowMs;
    platform::set_wall_clock_for_tests([this] { return platform::ticks_from_unix_ms(now_ms_.load()); });
    // The process's monotonic base is taken from the real clock first, so the set clock never
    // reads before it.
    (void)monotonic_now_ms();
    monotonic_ns_ = platform::system_monotonic_ns();
    platform::set_monotonic_clock_for_tests([this] { return monotonic_ns_.load(); });

    static testing_support::TempStoreEnv log_root;
    init_log_base_dir(log_root.root());
    lines_before_ = testing_support::read_log_lines(*log_base_dir());

    OnboardingStateFile onboarding = normalize_onboarding_state(OnboardingStateFile{});
    onboarding.state = kOnboardingBound;
    onboarding.tenant_id = "t1";
    onboarding.draft->store_id = "s1";
    onboarding.draft->terminal_id = "r1";
    ASSERT_TRUE(save_onboarding_state(scope_, onboarding).ok());
    start_fake({});

    state_.data_dir = scope_;
    state_.industry_code = 1;
    use_fresh_runtime();
  }
  void TearDown() override {
    platform::set_monotonic_clock_for_tests({});
    SyncJournalStore::TearDown();
  }

  // A new fake in place of the last, its key stored as the tenant's and its URL as POS_API_URL.
  void start_fake(const testing_support::FakeSyncCloudOptions& options) {
    fake_.reset();
    fake_ = std::make_unique<testing_support::FakeSyncCloud>(scope_ / ("fake" + std::to_string(++fakes_)), options);
    env_vars_.set("POS_API_URL", fake_->api_url());
    store_key(fake_->sync_key());
  }
  // A fresh process as far as the sync engine's values go.
  void use_fresh_runtime() {
    runtime_ = std::make_shared<SyncRuntime>();
    runtime_->steps.build_cloud_context = [](const ApiState& state) { return build_cloud_context(state); };
    state_.sync = runtime_;
  }
  void store_key(const std::string& key) {
    run("UPDATE tenants SET onboarding_token_plain = '" + key + "' WHERE id = 't1'");
  }
  void sign_in(const std::string& token) {
    AuthStateFile auth;
    auth.access_token = token;
    ASSERT_TRUE(save_auth_state(scope_, auth).ok());
  }
  void add_products(int count, int first = 1) {
    for (int i = first; i < first + count; ++i) add_product("p" + std::to_string(i));
  }

  // One batch with the context a run would build.
  SyncResult<PushBatchOutcome> push() {
    Result<CloudContext> context = build_cloud_context(state_);
    EXPECT_TRUE(context.ok());
    if (!context.ok()) return SyncError{SyncErrorKind::LocalFault, context.error().message, 0};
    return push_outbox_batch(state_, *context);
  }
  // The next `times` pushes (every one with 0) are answered `status` with the JSON `body`.
  void answer_push(unsigned status, const std::string& body, size_t times = 1) {
    testing_support::StubReply reply = testing_support::stub_reply(status, body);
    reply.headers.emplace_back("Content-Type", "application/json");
    fake_->script(testing_support::SyncOperation::push, reply, times);
  }

  void advance_wall_ms(int64_t ms) { now_ms_ += ms; }
  void advance_monotonic_ms(int64_t ms) { monotonic_ns_ += static_cast<uint64_t>(ms) * 1000000; }

  // The bodies of the push requests the fake saw, in order.
  std::vector<Json> push_bodies() const {
    std::vector<Json> bodies;
    for (const auto& request : fake_->requests()) {
      if (request.operation == testing_support::SyncOperation::push) bodies.push_back(request.body);
    }
    return bodies;
  }
  std::vector<size_t> push_sizes() const {
    std::vector<size_t> sizes;
    for (const Json& body : push_bodies()) sizes.push_back(body["changes"].size());
    return sizes;
  }
  // The path of every request the fake saw, in order.
  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : fake_->requests()) paths.push_back(request.target);
    return paths;
  }
  Json outbox_row(const std::string& change_id) {
    Json found = rows("SELECT change_id, entity_key, state, attempts, last_error, next_attempt_at, reported_at "
                      "FROM sync_outbox WHERE change_id = '" + change_id + "'");
    return found.empty() ? Json() : found[0];
  }
  Json states() { return rows("SELECT entity_key, state FROM sync_outbox ORDER BY sequence"); }
  int64_t stored_window() { return rows("SELECT push_window AS w FROM sync_outbox_state")[0]["w"].get<int64_t>(); }
  // Lines holding `text` written since the test began.
  size_t log_count(const std::string& text) const {
    auto count = [&](const std::vector<std::string>& lines) {
      return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
      }));
    };
    return count(testing_support::read_log_lines(*log_base_dir())) - count(lines_before_);
  }

  ApiState state_;
  std::shared_ptr<SyncRuntime> runtime_;
  std::unique_ptr<testing_support::FakeSyncCloud> fake_;
  testing_support::ScopedEnv env_vars_;
  std::atomic<int64_t> now_ms_{kNowMs};
  std::atomic<uint64_t> monotonic_ns_{0};
  std::vector<std::string> lines_before_;
  int fakes_ = 0;
};

// One row of a table of cases run against a fresh fixture each.
struct PushCase {
  std::string name;
  std::function<void(SyncPushStore&)> run;
};
inline std::string push_case_name(const ::testing::TestParamInfo<PushCase>& info) { return info.param.name; }
inline void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

}  // namespace pos
