#pragma once
// The one hex encoder of the till. It sits in the lowest layer because platform's own credential
// file names and random texts need it, and every layer above may use platform.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

std::string encode_hex_lower(const uint8_t* data, size_t size);
std::string encode_hex_lower(const std::vector<uint8_t>& bytes);
std::string encode_hex_lower(std::string_view bytes);
// Either case; nothing for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> decode_hex(std::string_view text);

}  // namespace pos
