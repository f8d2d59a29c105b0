#pragma once
// One word of the system random source, for codes that must not repeat by chance (receipt
// numbers, gift-card codes). Callers take a source so tests can hand in words of their own.
#include <cstdint>
#include <functional>
#include <optional>

namespace pos {

// Four bytes of randomness as an unsigned word, or nothing when the source refuses.
using RandomWordSource = std::function<std::optional<uint32_t>()>;

// Four bytes from the system random source read little-endian; nothing when the kernel refuses.
std::optional<uint32_t> system_random_word();

}  // namespace pos
