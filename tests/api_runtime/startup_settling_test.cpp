// The start-up's wait for the first requests: settled by enough answers of the API or by the
// longest wait on an injected clock, whichever comes first; a wait that moves the clock through its
// sleep and stops when asked.
#include "core/api_runtime/startup_settling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace pos {
namespace {

using std::chrono::milliseconds;

// Leaves the process settled, as a till that never armed the wait is.
struct SettledAfterTest {
  ~SettledAfterTest() { arm_startup_settling(StartupSettling{0, milliseconds(0), nullptr}); }
};

TEST(StartupSettling, EnoughAnswersOrTheLongestWaitSettleWhicheverComesFirst) {
  SettledAfterTest settled_after;
  struct Case {
    const char* name;
    size_t answers_needed;
    int64_t longest_ms;
    size_t answers_given;
    int64_t elapsed_ms;
    bool settled;
  } cases[] = {
      {"nothing yet", 3, 3000, 0, 0, false},
      {"two of three answers", 3, 3000, 2, 2999, false},
      {"the third answer", 3, 3000, 3, 10, true},
      {"the longest wait, no answer", 3, 3000, 0, 3000, true},
      {"no answers needed", 0, 3000, 0, 0, true},
      {"no wait at all", 3, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = std::make_shared<std::atomic<int64_t>>(1000);
    arm_startup_settling(StartupSettling{c.answers_needed, milliseconds(c.longest_ms), [now] { return now->load(); }});
    for (size_t i = 0; i < c.answers_given; ++i) note_api_answer();
    now->fetch_add(c.elapsed_ms);
    EXPECT_EQ(startup_settled(), c.settled);
  }
}

TEST(StartupSettling, AWaitSleepsUntilSettledAndEndsEarlyOnStop) {
  SettledAfterTest settled_after;
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  arm_startup_settling(StartupSettling{8, milliseconds(3000), [now] { return now->load(); }});
  std::vector<milliseconds> slept;
  auto sleep = [&](milliseconds span) {
    slept.push_back(span);
    now->fetch_add(span.count());
  };
  EXPECT_TRUE(wait_for_startup_settled(sleep, [] { return false; }));
  EXPECT_EQ(now->load(), 3000);  // the wait ended at the longest wait, not before
  EXPECT_TRUE(startup_settled());

  arm_startup_settling(StartupSettling{8, milliseconds(3000), [now] { return now->load(); }});
  slept.clear();
  int looks = 0;
  EXPECT_FALSE(wait_for_startup_settled(sleep, [&] { return ++looks == 3; }));
  EXPECT_EQ(slept.size(), 2u);
  EXPECT_FALSE(startup_settled());

  // Answers count while a worker waits: the wait ends at the answer that settles.
  int answers = 0;
  EXPECT_TRUE(wait_for_startup_settled(
      [&](milliseconds) {
        note_api_answer();
        ++answers;
      },
      [] { return false; }));
  EXPECT_EQ(answers, 8);
}

}  // namespace
}  // namespace pos
