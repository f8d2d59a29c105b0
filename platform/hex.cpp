/*
 * Turns each byte into two lowercase digits and back. The vector and text encoders forward to the
 * pointer one, so the digit order is set in one place.
 */
#include "platform/hex.h"

namespace pos {

std::string encode_hex_lower(const uint8_t* data, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xA7 picks digits 10 and 7, giving "a7".
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

std::string encode_hex_lower(const std::vector<uint8_t>& bytes) {
  return encode_hex_lower(bytes.data(), bytes.size());
}

std::string encode_hex_lower(std::string_view bytes) {
  return encode_hex_lower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::vector<uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  // The even length checked above keeps text[i + 1] in range; empty text gives an empty vector,
  // not nullopt.
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]);
    int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace pos
