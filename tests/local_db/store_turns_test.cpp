#include "core/local_db/store_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pos {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// With no request waiting a background use goes at once, however long the longest wait.
TEST(StoreTurns, BackgroundGoesAtOnceWhenNoRequestWaits) {
  StoreTurns turns(hours(1));
  turns.let_requests_first();
  turns.request_waiting();
  turns.request_served();
  turns.let_requests_first();
}

// A background use waits for the waiting request to be served (the hour-long limit would hang
// the test if the wake-up were lost), and a request never served holds it only the longest wait.
TEST(StoreTurns, BackgroundWaitsForTheWaitingRequestUpToTheLongestWait) {
  StoreTurns turns(hours(1));
  turns.request_waiting();
  std::atomic<bool> went{false};
  std::thread background([&] {
    turns.let_requests_first();
    went = true;
  });
  turns.request_served();
  background.join();
  EXPECT_TRUE(went);

  StoreTurns short_wait(milliseconds(1));
  short_wait.request_waiting();
  short_wait.let_requests_first();
}

// A paced pass goes on while no request has used the store; after a request's use it pauses
// (here for an hour, so a lost wake-up hangs the test) until the till stops, and once the till
// stops no pause lasts.
TEST(StoreTurns, PacedPassPausesAfterARequestUntilTheTillStops) {
  const CheckPaceLimits hour_long{hours(1), hours(1), std::chrono::nanoseconds(0)};
  StoreTurns turns(hours(1));
  CheckPace quiet(hour_long);
  EXPECT_FALSE(turns.pace(quiet, 1'000));
  EXPECT_FALSE(turns.pace(quiet, 2'000));

  turns.request_done(3'000);
  CheckPace busy(hour_long);
  std::atomic<bool> went{false};
  std::atomic<bool> paused{false};
  std::thread pass([&] {
    paused = turns.pace(busy, 4'000);
    went = true;
  });
  while (turns.pausing_threads() == 0) std::this_thread::yield();
  EXPECT_FALSE(went);
  turns.stop_pausing();
  pass.join();
  EXPECT_TRUE(went);
  EXPECT_TRUE(paused);

  CheckPace after_stop(hour_long);
  EXPECT_FALSE(turns.pace(after_stop, 5'000));
}

}  // namespace
}  // namespace pos
