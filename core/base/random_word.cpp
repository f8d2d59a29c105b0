/*
 * Packs four system random bytes into one word, and passes a refused fill on as nullopt.
 */
#include "core/base/random_word.h"

#include <array>

#include "platform/random.h"

namespace pos {

std::optional<uint32_t> system_random_word() {
  std::array<uint8_t, 4> bytes{};
  if (!platform::try_fill_random_bytes(bytes.data(), bytes.size())) return std::nullopt;
  // Widened before shifting: a byte of 0x80 or more shifted by 24 would not fit int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace pos
