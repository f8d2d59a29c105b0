// The start-up's fiscal retry ticker: it offers the retry at once and then every interval, only to
// a scope that has a store, waits in slices that notice the stop, and ends on stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "core/local_db/store_scope.h"
#include "desktop/fbr_retry_ticker.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using std::chrono::milliseconds;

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
  ApiState server;
  server.data_dir = env.scope_dir();
  std::filesystem::create_directories(server.data_dir);
  testing_support::write_whole_file(store_file_path(server.data_dir), "");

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

}  // namespace
}  // namespace pos
