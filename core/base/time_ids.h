#pragma once
// The clock in its three readings and the clock id that names every new record.
#include <cstdint>
#include <string>

namespace pos {

// YYYY-MM-DDTHH:MM:SSZ, UTC, whole seconds; the epoch for a clock before 1970.
std::string now_iso8601();
// Milliseconds since the Unix epoch; 0 before it.
int64_t now_unix_ms();
// Milliseconds since the first call in this process.
uint64_t monotonic_now_ms();

// The one source of new ids: five hyphenated lowercase-hex groups derived from the nanosecond
// clock. Unique within the process: a reading not above the last one issued becomes last + 1 ns.
std::string new_clock_uuid_text();

// Civil-calendar text of a Unix time in milliseconds (before 1970 counts as 1970).
std::string iso8601_from_unix_ms(int64_t unix_ms);        // ...SSZ
std::string iso8601_millis_from_unix_ms(int64_t unix_ms);  // ...SS.mmmZ

}  // namespace pos
