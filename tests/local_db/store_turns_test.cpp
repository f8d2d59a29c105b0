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

}  // namespace
}  // namespace pos
