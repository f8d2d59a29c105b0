/*
 * Builds a receipt number without a stored counter, from the digits of the sale's time and a
 * three-digit tail drawn from a random word or the clock.
 */
#include "core/api_runtime/orders/standalone_receipt_number.h"

#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace pos {
namespace {

constexpr size_t kTimeDigits = 14;

// A sale must not stop because the kernel refused randomness: the clock's nanoseconds stand in.
uint32_t clock_word() {
  int64_t ticks = platform::wall_clock_ticks();
  // A clock set before 1970 gives 0; the negative difference would otherwise wrap to a huge
  // unsigned value.
  uint64_t unix_ns = ticks < platform::kUnixEpochTicks
                         ? 0
                         : static_cast<uint64_t>(ticks - platform::kUnixEpochTicks) * 100;
  return static_cast<uint32_t>(unix_ns);
}

}  // namespace

std::string generate_standalone_receipt_number(std::string_view time_text,
                                               const RandomWordSource& random_word) {
  std::string number;
  for (char c : time_text) {
    if (number.size() == kTimeDigits) break;
    if (c >= '0' && c <= '9') number.push_back(c);
  }
  std::optional<uint32_t> word = random_word ? random_word() : std::nullopt;
  uint32_t r = word ? *word : clock_word();
  // The tail always has three digits: word 1234 leaves 334, giving 434.
  number += std::to_string(r % 900 + 100);
  return number;
}

}  // namespace pos
