/*
 * Tests the wall clock, the ids minted from it, the monotonic clock and the reading of ISO times.
 * Clock tests replace the platform's clock with a function returning a chosen value, which is
 * process-wide state, so it has to be put back afterwards. The ISO tests need no clock:
 * unix_ms_from_iso8601 turns text into milliseconds, and stored_time_bound turns it into the
 * layout that now_iso8601 writes.
 */
#include "core/base/time_ids.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/settable_clock.h"

namespace pos {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  // An empty function brings the real clock back, even after a failed assertion, so a pinned time
  // cannot leak into the next test.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  void pin_clock(int64_t ticks) {
    platform::set_wall_clock_for_tests([ticks] { return ticks; });
  }
};

TEST_F(ClockTest, IsoTextDropsTheFractionOfTheSecond) {
  // 2024-02-29 23:59:59.999 UTC
  pin_clock(platform::ticks_from_unix_ms(1709251199999));
  EXPECT_EQ(now_iso8601(), "2024-02-29T23:59:59Z");
  EXPECT_EQ(now_unix_ms(), 1709251199999);
}

TEST_F(ClockTest, ClockBeforeTheEpochCountsAsTheEpoch) {
  // A tick is 100 nanoseconds, so this is half a millisecond before 1970. The id is still made,
  // one character shorter than the 37 of a present-day one.
  pin_clock(platform::kUnixEpochTicks - 5000);
  EXPECT_EQ(now_unix_ms(), 0);
  EXPECT_EQ(now_iso8601(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(new_clock_uuid_text().size(), 36u);
}

TEST_F(ClockTest, IdsOneSecondApartDifferInTheirFirstGroup) {
  int64_t base = platform::ticks_from_unix_ms(1767225600000);  // 2026-01-01
  pin_clock(base);
  std::string first = new_clock_uuid_text();
  // Ten million ticks are one second, the smallest step for which the first eight digits are
  // checked to change.
  pin_clock(base + 10000000);
  std::string second = new_clock_uuid_text();
  EXPECT_NE(first.substr(0, 8), second.substr(0, 8));
  // Groups of 8, 4, 4, 4 and 13 digits plus four hyphens make 37, one more than a standard UUID
  // because of the long last group.
  EXPECT_EQ(first.size(), 37u);
  EXPECT_EQ(first.substr(first.rfind('-') + 1).size(), 13u);
  EXPECT_EQ(second.substr(second.rfind('-') + 1).size(), 13u);
}

TEST_F(ClockTest, IdsTakenInOneClockTickStillDiffer) {
  pin_clock(platform::ticks_from_unix_ms(1767225600000));
  // The clock stands still here, so something besides the time has to tell the two ids apart.
  std::string a = new_clock_uuid_text();
  std::string b = new_clock_uuid_text();
  EXPECT_NE(a, b);
}

TEST(ClockIds, ManyThreadsMintDistinctIdsOfTheFixedForm) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 12500;
  // The outer vector has its full size before the threads start, and each thread fills only its
  // own entry, so no lock is needed. The lists are read after the joins.
  std::vector<std::vector<std::string>> minted(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      minted[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) minted[t].push_back(new_clock_uuid_text());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{13}");
  for (const auto& list : minted) {
    for (const auto& id : list) {
      ASSERT_TRUE(std::regex_match(id, form)) << id;
      all.insert(id);
    }
  }
  // The set drops duplicates, so one repeated id among the 100,000 makes it too small.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(MonotonicClock, CountsFromTheFirstReading) {
  uint64_t now = 5'000'000'000ULL;
  // The clock counts nanoseconds and reads the local variable by reference, so it must be taken
  // out again before the test returns.
  platform::set_monotonic_clock_for_tests([&] { return now; });
  EXPECT_EQ(monotonic_now_ms(), 0u);
  now += 1'234'567'890ULL;
  // 1,234,567,890 ns are 1234.56789 ms, and the remainder is cut off, not rounded.
  EXPECT_EQ(monotonic_now_ms(), 1234u);
  now = 4'000'000'000ULL;  // a clock reading before the base
  EXPECT_EQ(monotonic_now_ms(), 0u);
  platform::set_monotonic_clock_for_tests({});
}

TEST(IsoTimes, ReadAsUnixMillisecondsWithTheFractionsFirstThreeDigits) {
  struct Case {
    const char* text;
    std::optional<int64_t> millis;
  } cases[] = {
      {"2024-05-01T23:59:59Z", 1714607999000},
      {"2024-05-01T23:59:59.999Z", 1714607999999},
      {"2024-05-01T23:59:59.5Z", 1714607999500},
      {"2024-05-01T23:59:59.12345Z", 1714607999123},
      {"2024-05-01T23:59:59+05:00", 1714607999000 - 5 * 3600000},
      {"2024-05-01T23:59:59.250-01:30", 1714607999250 + 90 * 60000},
      // The document layer's reading: days to 31 in any month, a leap second, counted on.
      {"2024-02-31T00:00:00Z", 1709337600000},  // 2 March 2024
      {"2024-05-01T23:59:60Z", 1714608000000},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T23:59:59", std::nullopt},
      {"2024-05-01T23:59:59.Z", std::nullopt},
      {"2024-05-01 23:59:59Z", std::nullopt},
      {"2024-5-01T23:59:59Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-00T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T23:59:59+0500", std::nullopt},
      {"2024-05-01T23:59:59Z ", std::nullopt},
      {"1714608000", std::nullopt},
  };
  // An offset is subtracted to reach UTC: +05:00 takes five hours off and -01:30 adds ninety
  // minutes. Extra fraction digits are dropped, so .12345 gives 123, but a point without digits is
  // refused, as is an offset without its colon.
  for (const Case& c : cases) EXPECT_EQ(unix_ms_from_iso8601(c.text), c.millis) << c.text;
}

TEST(IsoTimes, StoredBoundIsTheUtcSecondInTheStoredLayout) {
  EXPECT_EQ(stored_time_bound("2024-05-01T23:59:59.999Z"), "2024-05-01T23:59:59Z");
  EXPECT_EQ(stored_time_bound("2024-05-01T00:00:00.000Z"), "2024-05-01T00:00:00Z");
  // 23:59:59 at +05:00 is 18:59:59 in UTC; the fraction and the offset both disappear from the
  // bound.
  EXPECT_EQ(stored_time_bound("2024-05-01T23:59:59+05:00"), "2024-05-01T18:59:59Z");
  // Anything that is not an ISO time after 1970 is bound as sent.
  for (const char* text : {"1714608000", "2024-05-02", "yesterday", "1969-12-31T23:59:59Z"}) {
    EXPECT_EQ(stored_time_bound(text), text);
  }
}

}  // namespace
}  // namespace pos
