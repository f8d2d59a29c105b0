#pragma once
// The system random source. Keys, salts, tokens and codes come from here, never from the clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pos::platform {

// Fills `out` with `size` bytes from the kernel's generator; aborts the process if the kernel
// refuses, since no caller can go on safely without randomness.
void fill_random_bytes(uint8_t* out, size_t size);
// As fill_random_bytes, but reports a refusal (false, `out` unspecified) instead of aborting, for
// callers with a safe fallback that must keep the till running.
bool try_fill_random_bytes(uint8_t* out, size_t size);
std::vector<uint8_t> random_bytes(size_t size);
// `size` random bytes as lowercase hex (2 * size characters).
std::string random_hex(size_t size);

}  // namespace pos::platform
