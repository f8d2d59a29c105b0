#pragma once
// The clock in its three readings and the clock id that names every new record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// YYYY-MM-DDTHH:MM:SSZ, UTC, whole seconds; the epoch for a clock before 1970.
std::string now_iso8601();
// Milliseconds since the Unix epoch; 0 before it.
int64_t now_unix_ms();
// Milliseconds since the first call in this process.
uint64_t monotonic_now_ms();

// The reading every id of the process is derived from: nanoseconds since the Unix epoch (0 before
// it), strictly increasing across all callers; a reading not above the last one becomes last + 1.
uint64_t next_unique_clock_ns();

// The one source of new ids: five hyphenated lowercase-hex groups derived from
// next_unique_clock_ns(), so unique within the process.
std::string new_clock_uuid_text();

// Civil-calendar text of a Unix time in milliseconds (before 1970 counts as 1970).
std::string iso8601_from_unix_ms(int64_t unix_ms);        // ...SSZ
std::string iso8601_millis_from_unix_ms(int64_t unix_ms);  // ...SS.mmmZ

// "YYYY-MM-DDTHH:MM:SS", an optional fraction (its first three digits kept), then "Z" or
// "+HH:MM" / "-HH:MM": the Unix milliseconds it names. Days run to 31 in every month and seconds to
// 60, counted on (a 31 February is 3 March). Anything else is not an ISO time.
std::optional<int64_t> unix_ms_from_iso8601(std::string_view text);

// A time bound as the store compares it: creation stores "YYYY-MM-DDTHH:MM:SSZ" and bounds compare
// as text, so a bound sent with milliseconds ("...23:59:59.999Z") would sort after the last second
// it covers. An ISO bound comes back in the stored layout, UTC, rounded down to its second; any
// other text (a number, a date alone, a time before 1970) unchanged.
std::string stored_time_bound(const std::string& bound);

}  // namespace pos
