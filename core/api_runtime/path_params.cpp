/*
 * Cuts a request path into segments and decodes their percent escapes. Splitting leaves the
 * segments encoded.
 */
#include "core/api_runtime/path_params.h"

#include "core/base/text_helpers.h"

namespace pos {
namespace {

// Returns -1 for a character that is no hex digit, which percent_decode tests for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%41" becomes 4 * 16 + 1 = 65, "A"; a cut-off "%4" or
    // a malformed "%zz" is copied unchanged, and "+" stays a plus.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

std::optional<std::string> percent_decode_utf8(std::string_view segment) {
  std::string decoded = percent_decode(segment);
  if (!is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

// Falls back to the raw segment when the decoded bytes are not valid UTF-8.
std::string decode_path_segment(std::string_view segment) {
  return percent_decode_utf8(segment).value_or(std::string(segment));
}

// "/a//b/" gives "a", "" and "b": outer slashes are dropped, inner empty segments kept. The views
// point into `path`, which must outlive them.
std::vector<std::string_view> split_path_segments(std::string_view path) {
  size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  size_t last = path.find_last_not_of('/');
  std::string_view rest = path.substr(first, last - first + 1);
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(rest.substr(start));
      return segments;
    }
    segments.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace pos
