#include "core/lan/transport/lan_log.h"

#include <fmt/format.h>

#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

constexpr size_t kKeptCharacters = 500;

// C0 controls, DEL and the C1 controls: any of them may end or rewrite a log line.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

void log_lan_info(const std::filesystem::path& scope, std::string_view message) {
  append_log_line(scope, "INFO", "lan", message);
}

std::string lan_outside_text(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  size_t kept = 0;
  size_t dropped = 0;
  auto emit = [&](std::string_view piece) {
    if (kept < kKeptCharacters) {
      out += piece;
      ++kept;
    } else {
      ++dropped;
    }
  };
  size_t pos = 0;
  while (pos < valid.size()) {
    const size_t start = pos;
    bool ok = true;
    const char32_t cp = next_code_point(valid, pos, ok);
    if (!is_control(cp)) {
      emit(std::string_view(valid).substr(start, pos - start));
      continue;
    }
    // An escape is several characters of the line; each counts on its own.
    std::string escaped;
    if (cp == '\n') escaped = "\\n";
    else if (cp == '\r') escaped = "\\r";
    else if (cp == '\t') escaped = "\\t";
    else escaped = fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
    for (char c : escaped) emit(std::string_view(&c, 1));
  }
  if (dropped > 0) out += fmt::format("… (+{} chars)", dropped);
  return out;
}

}  // namespace pos
