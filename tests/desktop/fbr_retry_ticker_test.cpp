// The start-up's fiscal retry ticker: it offers the retry once the start-up settled and then every
// interval, only to a scope that has a store, waits in slices that notice the stop, and ends on stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "core/api_runtime/startup_settling.h"
#include "core/local_db/store_scope.h"
#include "desktop/fbr_retry_ticker.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using std::chrono::milliseconds;

// A till whose scope has a store file (empty: the ticker only looks for one).
ApiState server_with_a_store(const testing_support::TempStoreEnv& env) {
  ApiState server;
  server.data_dir = env.scope_dir();
  std::filesystem::create_directories(server.data_dir);
  testing_support::write_whole_file(store_file_path(server.data_dir), "");
  return server;
}

TEST(FbrRetryTicker, ATickOffersTheRetryOnlyToAScopeWithAStore) {
  testing_support::TempStoreEnv env;
  ApiState server;
  server.data_dir = env.scope_dir();
  std::vector<std::filesystem::path> offered;
  FbrRetryTickerOptions options;
  options.offer_retry = [&](const ApiState& state) { offered.push_back(state.data_dir); };

  fbr_retry_tick(server, options);
  EXPECT_TRUE(offered.empty());

  std::filesystem::create_directories(server.data_dir);
  testing_support::write_whole_file(store_file_path(server.data_dir), "");
  fbr_retry_tick(server, options);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], server.data_dir);
}

TEST(FbrRetryTicker, TheTickerOffersAtOnceThenEveryIntervalUntilStopped) {
  testing_support::TempStoreEnv env;
  ApiState server = server_with_a_store(env);

  // Shared with the ticker's thread, which may outlive the test's last look.
  struct Seen {
    std::mutex mutex;
    std::vector<milliseconds> slept_before_offer;  // the time waited before each offer
    milliseconds slept{0};
    bool stopping = false;
    std::promise<void> ended;
    std::once_flag ended_once;
  };
  auto seen = std::make_shared<Seen>();
  FbrRetryTickerOptions options;
  options.interval = milliseconds(1200);
  options.sleep = [seen](milliseconds slice) {
    std::lock_guard lock(seen->mutex);
    seen->slept += slice;
  };
  options.offer_retry = [seen](const ApiState&) {
    std::lock_guard lock(seen->mutex);
    seen->slept_before_offer.push_back(seen->slept);
    if (seen->slept_before_offer.size() == 3) seen->stopping = true;
  };
  options.stop = [seen] {
    {
      std::lock_guard lock(seen->mutex);
      if (!seen->stopping) return false;
    }
    std::call_once(seen->ended_once, [&] { seen->ended.set_value(); });
    return true;
  };
  std::future<void> ended = seen->ended.get_future();
  ASSERT_TRUE(start_fbr_retry_ticker(server, options).ok());
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->slept_before_offer,
            (std::vector<milliseconds>{milliseconds(0), milliseconds(1200), milliseconds(2400)}));
  EXPECT_EQ(seen->slept, milliseconds(2400));  // stopped before the third wait began
}

// A started till answers its first requests before the first pass reads the store: the first
// offer comes when the longest wait of the start-up has passed on its clock.
TEST(FbrRetryTicker, TheFirstOfferWaitsForTheStartUpToSettle) {
  testing_support::TempStoreEnv env;
  ApiState server = server_with_a_store(env);

  struct Seen {
    std::mutex mutex;
    std::atomic<int64_t> now_ms{0};
    std::vector<int64_t> offered_at;
    std::promise<void> offered;
  };
  auto seen = std::make_shared<Seen>();
  arm_startup_settling(StartupSettling{8, milliseconds(3000), [seen] { return seen->now_ms.load(); }});
  FbrRetryTickerOptions options;
  options.sleep = [seen](milliseconds slice) { seen->now_ms += slice.count(); };
  options.offer_retry = [seen](const ApiState&) {
    std::lock_guard lock(seen->mutex);
    seen->offered_at.push_back(seen->now_ms.load());
    if (seen->offered_at.size() == 1) seen->offered.set_value();
  };
  options.stop = [seen] {
    std::lock_guard lock(seen->mutex);
    return !seen->offered_at.empty();
  };
  std::future<void> offered = seen->offered.get_future();
  ASSERT_TRUE(start_fbr_retry_ticker(server, options).ok());
  ASSERT_EQ(offered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  arm_startup_settling(StartupSettling{0, milliseconds(0), nullptr});

  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->offered_at, std::vector<int64_t>{3000});
}

}  // namespace
}  // namespace pos
