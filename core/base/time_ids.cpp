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
  if (unix_ms < 0) unix_ms = 0;
  int64_t days = unix_ms / 86400000;
  int64_t ms_of_day = unix_ms % 86400000;
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return CivilTime{y,
                   m,
                   d,
                   static_cast<unsigned>(ms_of_day / 3600000),
                   static_cast<unsigned>(ms_of_day / 60000 % 60),
                   static_cast<unsigned>(ms_of_day / 1000 % 60),
                   static_cast<unsigned>(ms_of_day % 1000)};
}

std::mutex id_mutex;
unsigned __int128 last_id_ns = 0;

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

int64_t now_unix_ms() {
  int64_t ticks = platform::wall_clock_ticks() - platform::kUnixEpochTicks;
  if (ticks <= 0) return 0;
  return ticks / 10000000 * 1000 + ticks % 10000000 / 10000;
}

std::string now_iso8601() { return iso8601_from_unix_ms(now_unix_ms()); }

uint64_t monotonic_now_ms() {
  static const uint64_t base = platform::monotonic_ns();
  uint64_t now = platform::monotonic_ns();
  if (now < base) return 0;
  uint64_t elapsed = now - base;
  return elapsed / 1000000000ULL * 1000 + elapsed % 1000000000ULL / 1000000;
}

std::string new_clock_uuid_text() {
  int64_t ticks = platform::wall_clock_ticks() - platform::kUnixEpochTicks;
  unsigned __int128 n = 0;
  if (ticks > 0) {
    n = static_cast<unsigned __int128>(ticks / 10000000) * 1000000000u +
        static_cast<unsigned __int128>(ticks % 10000000) * 100u;
  }
  {
    // Two readings in one clock tick (or a clock that stepped back) would give one id twice.
    std::lock_guard lock(id_mutex);
    if (n <= last_id_ns) n = last_id_ns + 1;
    last_id_ns = n;
  }
  uint64_t low = static_cast<uint64_t>(n);
  uint64_t high = static_cast<uint64_t>(n >> 12);
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", low & 0xffffffffULL,
                     (low >> 32) & 0xffffULL, (low >> 16) & 0xfffULL,
                     ((low >> 48) & 0x3fffULL) | 0x8000ULL, high);
}

}  // namespace pos
