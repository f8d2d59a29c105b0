#include "core/base/lossy_text.h"

#include <cstdint>

namespace pos {

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // The ASCII run at the front is copied whole: most texts (paths, column names, keys) are all of it.
  size_t i = 0;
  while (i < bytes.size() && static_cast<uint8_t>(bytes[i]) < 0x80) ++i;
  std::string out(bytes.substr(0, i));
  if (i == bytes.size()) return out;
  out.reserve(bytes.size());
  while (i < bytes.size()) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (which rules out overlong forms,
    // surrogates and code points above U+10FFFF).
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced by one U+FFFD when it is incomplete.
    size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      auto c = static_cast<uint8_t>(bytes[i + taken]);
      uint8_t lo = taken == 1 ? low : 0x80;
      uint8_t hi = taken == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace pos
