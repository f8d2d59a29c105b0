#include "core/local_db/check_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace pos {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr uint64_t ms(uint64_t n) { return n * 1'000'000; }

// The check's clock starts at its first question (t = 1000 ms); each case asks once more.
TEST(CheckPace, PausesOnlyWhileTheTillServesAndAfterRunningAWhile) {
  const CheckPaceLimits limits{milliseconds(100), milliseconds(200), milliseconds(20)};
  struct Case {
    const char* name;
    uint64_t now;
    uint64_t last_use;
    nanoseconds pause;
  };
  const Case cases[] = {
      {"no store call yet", ms(1500), 0, nanoseconds::zero()},
      {"the last call long ago", ms(1500), ms(1300), nanoseconds::zero()},
      {"a call just ended", ms(1500), ms(1450), milliseconds(200)},
      {"busy, but the check only just started", ms(1010), ms(1005), nanoseconds::zero()},
  };
  for (const Case& c : cases) {
    CheckPace pace(limits);
    EXPECT_EQ(pace.pause_at(ms(1000), 0), nanoseconds::zero()) << c.name;
    EXPECT_EQ(pace.pause_at(c.now, c.last_use), c.pause) << c.name;
  }
}

// On a till that is never quiet the check still runs the shortest run after every pause.
TEST(CheckPace, RunsBetweenPausesOnATillThatIsNeverQuiet) {
  CheckPace pace(CheckPaceLimits{milliseconds(100), milliseconds(200), milliseconds(20)});
  EXPECT_EQ(pace.pause_at(ms(1000), ms(999)), nanoseconds::zero());
  EXPECT_EQ(pace.pause_at(ms(1030), ms(1029)), milliseconds(200));
  pace.resumed_at(ms(1230));
  EXPECT_EQ(pace.pause_at(ms(1240), ms(1239)), nanoseconds::zero());
  EXPECT_EQ(pace.pause_at(ms(1251), ms(1250)), milliseconds(200));
}

}  // namespace
}  // namespace pos
