/*
 * Works on UTF-8 text held as plain bytes: trimming, splitting, validating, upper-casing, escaping
 * and a few display labels. Code that needs whole characters goes through decode_at, which judges
 * one position and answers 0 for a malformed one; each caller then decides what that means, such
 * as ending a trim, joining a word or failing validation. Upper-casing runs from next_code_point
 * through append_upper to append_utf8. Functions that return views point into the caller's text,
 * which must outlive them.
 */
#include "core/base/text_helpers.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace pos {
namespace {

// The range from 0x2000 stops at 0x200a, so the zero-width space U+200B is not white space here.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

// Decodes the code point starting at text[pos]; returns its byte length, or 0 when invalid.
size_t decode_at(std::string_view text, size_t pos, uint32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(pos);
  // The lead byte's top bits give the length: 0 is one byte, 110 two, 1110 three, 11110 four. A
  // continuation byte (10) or anything from 0xF8 up cannot start a character.
  size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || pos + len > text.size()) return 0;
  cp = len == 1 ? lead : len == 2 ? (lead & 0x1f) : len == 3 ? (lead & 0x0f) : (lead & 0x07);
  // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives 0xE9.
  for (size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(pos + i) & 0x3f);
  }
  static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 80 would decode to 0, below the two-byte minimum 0x80), surrogates
  // and values past the last code point.
  if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

// Byte length of the white-space code point that ends at text[end-1], or 0.
size_t space_before(std::string_view text, size_t end) {
  // Walks back from the shortest length. A lone continuation byte does not decode, so the loop
  // widens until it reaches the lead byte; the match on `len` makes sure the character ends
  // exactly at `end`.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    uint32_t cp = 0;
    if (decode_at(text, end - len, cp) == len) return is_unicode_space(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    uint32_t cp = 0;
    size_t len = decode_at(text, start, cp);
    if (len == 0 || !is_unicode_space(cp)) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    size_t len = space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t cp = 0;
    size_t len = decode_at(text, pos, cp);
    // A malformed byte is part of a word.
    if (len != 0 && is_unicode_space(cp)) {
      // Nothing is pushed when a space directly follows another or opens the text, which keeps
      // empty pieces out.
      if (pos > start) words.push_back(text.substr(start, pos - start));
      start = pos + len;
    }
    pos += len == 0 ? 1 : len;
  }
  // The last word has no space after it to push it.
  if (pos > start) words.push_back(text.substr(start, pos - start));
  return words;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp = 0;
    size_t len = decode_at(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t next_code_point(std::string_view text, size_t& pos, bool& valid) {
  uint32_t cp = 0;
  size_t len = decode_at(text, pos, cp);
  valid = len != 0;
  // Goes through uint8_t so that a byte above 0x7F does not sign-extend into a huge code point.
  // `pos` must be inside the text.
  if (!valid) return static_cast<uint8_t>(text[pos++]);
  pos += len;
  return cp;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that the shift below yields an index from 0 to 15: byte 0xE9 becomes "%E9".
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return out;
}

// Encodes `cp` unchecked, so callers must pass a real scalar value. U+00DF takes the two-byte
// branch: 0xC0 | 3 and 0x80 | 0x1F give C3 9F.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Bytes outside A-Z compare exactly, so "É" and "é" differ.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Escapes in one pass, so text that is already escaped is escaped again: "&amp;" becomes
// "&amp;amp;". An apostrophe stays as it is, so an attribute holding the result needs double
// quotes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string flatten_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  // The trimmed view points into the local `out`, hence the copy. CR LF inside the text leaves two
  // spaces.
  return std::string(trim_unicode(out));
}

std::string trim_lowercase(std::string_view text) {
  std::string out(trim_unicode(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string fiscal_status_label(std::optional<double> status) {
  if (!status) return "Not submitted";
  double v = *status;
  int64_t code = 0;
  // Converting a NaN or out-of-range double to an integer is undefined, so those are settled
  // first. The upper literal rounds to 2^63, which is why the test is >=. Fractions are cut: 2.9
  // reads "Submitted", and NaN reads "Status 0".
  if (std::isnan(v)) code = 0;
  else if (v >= 9223372036854775807.0) code = std::numeric_limits<int64_t>::max();
  else if (v <= -9223372036854775808.0) code = std::numeric_limits<int64_t>::min();
  else code = static_cast<int64_t>(v);
  switch (code) {
    case 1: return "Pending";
    case 2: return "Submitted";
    case 3: return "Failed";
    case 4: return "Skipped";
    default: return "Status " + std::to_string(code);
  }
}

std::string display_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Room for the longest fixed forms: about 309 digits for the largest doubles, and some 325
  // characters for the smallest, which are mostly leading zeros.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

void append_upper(std::string& out, char32_t cp) {
  // Mappings to more than one character, which the C library's one-to-one mapping cannot give.
  struct Expansion {
    char32_t from;
    const char* to;
  };
  static constexpr Expansion kExpansions[] = {
      {0x00DF, "SS"},           {0x0149, "\u02BCN"},      {0x01F0, "J\u030C"},
      {0x0390, "\u0399\u0308\u0301"}, {0x03B0, "\u03A5\u0308\u0301"}, {0x0587, "\u0535\u0552"},
      {0x1E96, "H\u0331"},      {0x1E97, "T\u0308"},      {0x1E98, "W\u030A"},
      {0x1E99, "Y\u030A"},      {0x1E9A, "A\u02BE"},      {0xFB00, "FF"},
      {0xFB01, "FI"},           {0xFB02, "FL"},           {0xFB03, "FFI"},
      {0xFB04, "FFL"},          {0xFB05, "ST"},           {0xFB06, "ST"},
  };
  // Looked up before the locale mapping, which would return a single character for these.
  for (const auto& expansion : kExpansions) {
    if (expansion.from == cp) {
      out.append(expansion.to);
      return;
    }
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
    return;
  }
  // Created once, on first use, and kept, so the result does not depend on the process locale. If
  // it cannot be created, non-ASCII characters are appended unchanged.
  static locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8_locale != static_cast<locale_t>(0)) {
    cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_locale));
  }
  append_utf8(out, cp);
}

// `count` limits characters read, not written: one character of "ßa" gives "SS".
std::string upper_first_chars(std::string_view text, size_t count) {
  std::string out;
  size_t pos = 0;
  for (size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    size_t start = pos;
    bool valid = true;
    char32_t cp = next_code_point(text, pos, valid);
    if (valid) {
      append_upper(out, cp);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string upper_text(std::string_view text) {
  // Every character takes at least one byte, so the byte count covers them all.
  return upper_first_chars(text, text.size());
}

}  // namespace pos
