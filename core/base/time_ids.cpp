/*
 * Converts between platform clock ticks, Unix milliseconds and ISO text, and derives record ids
 * from the clock. Formatting runs through civil_from_unix_ms and parsing through days_from_civil;
 * stored_time_bound chains the two to normalise a bound. Ids start from next_unique_clock_ns,
 * whose last value is the process-wide state that keeps them distinct.
 */
#include "core/base/time_ids.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/clock.h"

namespace pos {
namespace {

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second, millisecond;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
CivilTime civil_from_unix_ms(int64_t unix_ms) {
  // The unsigned arithmetic below relies on a day count that is not negative.
  if (unix_ms < 0) unix_ms = 0;
  int64_t days = unix_ms / 86400000;
  int64_t ms_of_day = unix_ms % 86400000;
  // Counts days from 1 March of year 0 in eras of 400 years (146097 days). With years starting in
  // March the leap day comes last, so month lengths follow one formula.
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before. Day 0 works out as year 1969, mp
  // 10, d 1, so m becomes 1 and the year 1970.
  if (m <= 2) ++y;
  return CivilTime{y,
                   m,
                   d,
                   static_cast<unsigned>(ms_of_day / 3600000),
                   static_cast<unsigned>(ms_of_day / 60000 % 60),
                   static_cast<unsigned>(ms_of_day / 1000 % 60),
                   static_cast<unsigned>(ms_of_day % 1000)};
}

std::optional<int> digits_at(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil); a day past
// the month's end counts on into the next.
int64_t days_from_civil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // January of year 0 arrives here as year -1; subtracting 399 makes the division round down, to
  // era -1 and not 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yoe = year - era * 400;
  int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Guards last_id_ns.
std::mutex id_mutex;
uint64_t last_id_ns = 0;

}  // namespace

std::string iso8601_from_unix_ms(int64_t unix_ms) {
  CivilTime t = civil_from_unix_ms(unix_ms);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

std::string iso8601_millis_from_unix_ms(int64_t unix_ms) {
  CivilTime t = civil_from_unix_ms(unix_ms);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, t.millisecond);
}

std::optional<int64_t> unix_ms_from_iso8601(std::string_view text) {
  auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2);
  auto second = digits_at(text, 17, 2);
  // A parsed second proves the text has at least 19 characters, so the separator reads after it
  // stay in range.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' ||
      text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    size_t digits = 0;
    while (at + 1 + digits < text.size() && text[at + 1 + digits] >= '0' &&
           text[at + 1 + digits] <= '9') {
      // Digits past the third are consumed but dropped, so ".9999" gives 999 without rounding up.
      if (digits < 3) millis = millis * 10 + (text[at + 1 + digits] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to milliseconds: ".5" is 5, then 500.
    for (size_t kept = digits; kept < 3; ++kept) millis *= 10;
    at += 1 + digits;
  }
  int64_t offset_s = 0;
  std::string_view zone = text.substr(at);
  // A missing zone leaves an empty view, which fails the size check below.
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return std::nullopt;
    }
    auto zone_hours = digits_at(zone, 1, 2), zone_minutes = digits_at(zone, 4, 2);
    if (!zone_hours || !zone_minutes || *zone_hours > 23 || *zone_minutes > 59) {
      return std::nullopt;
    }
    offset_s = (*zone_hours * 60 + *zone_minutes) * 60;
    if (zone[0] == '-') offset_s = -offset_s;
  }
  int64_t days = days_from_civil(*year, *month, *day);
  // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00Z.
  int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s;
  return seconds * 1000 + millis;
}

std::string stored_time_bound(const std::string& bound) {
  std::optional<int64_t> millis = unix_ms_from_iso8601(bound);
  // A time before 1970 must leave here, because the formatter would turn it into the epoch.
  if (!millis || *millis < 0) return bound;
  return iso8601_from_unix_ms(*millis);
}

int64_t now_unix_ms() {
  int64_t ticks = platform::wall_clock_ticks() - platform::kUnixEpochTicks;
  if (ticks <= 0) return 0;
  // Ticks are 100 ns: 15000000 of them give 1 * 1000 + 5000000 / 10000 = 1500 ms.
  return ticks / 10000000 * 1000 + ticks % 10000000 / 10000;
}

std::string now_iso8601() { return iso8601_from_unix_ms(now_unix_ms()); }

uint64_t monotonic_now_ms() {
  static const uint64_t base = platform::monotonic_ns();
  uint64_t now = platform::monotonic_ns();
  // Keeps the unsigned subtraction from wrapping to a huge value.
  if (now < base) return 0;
  uint64_t elapsed = now - base;
  return elapsed / 1000000000ULL * 1000 + elapsed % 1000000000ULL / 1000000;
}

uint64_t next_unique_clock_ns() {
  int64_t ticks = platform::wall_clock_ticks() - platform::kUnixEpochTicks;
  uint64_t n = 0;
  if (ticks > 0) {
    n = static_cast<uint64_t>(ticks / 10000000) * 1000000000u +
        static_cast<uint64_t>(ticks % 10000000) * 100u;
  }
  // Two readings in one clock tick (or a clock that stepped back) would give one id twice.
  std::lock_guard lock(id_mutex);
  // After a clock step back, ids go on one by one from the last until the clock passes it.
  if (n <= last_id_ns) n = last_id_ns + 1;
  last_id_ns = n;
  return n;
}

// The first, second and fourth groups carry bits 0 to 61 of the reading, so different readings
// give different texts. The low bits come first, so ids do not sort by time.
std::string new_clock_uuid_text() {
  const uint64_t n = next_unique_clock_ns();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", n & 0xffffffffULL,
                     (n >> 32) & 0xffffULL, (n >> 16) & 0xfffULL,
                     ((n >> 48) & 0x3fffULL) | 0x8000ULL, n >> 12);
}

}  // namespace pos
