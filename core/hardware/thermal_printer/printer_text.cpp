#include "core/hardware/thermal_printer/printer_text.h"

#include <glib.h>

#include <memory>

namespace pos::thermal_printer {
namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// C0 controls and DEL are single bytes that never occur inside a multi-byte character, so they
// go before the text is checked as UTF-8; the C1 controls are code points and go after.
bool is_single_byte_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }
bool is_c1_control(gunichar c) { return c >= 0x80 && c <= 0x9F; }

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  GText repaired(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return repaired.get();
}

std::string without_controls(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char c : text) {
    if (!is_single_byte_control(static_cast<unsigned char>(c))) bytes.push_back(c);
  }
  std::string valid = valid_utf8(bytes);
  std::string kept;
  kept.reserve(valid.size());
  const gchar* end = valid.c_str() + valid.size();
  for (const gchar* at = valid.c_str(); at < end; at = g_utf8_next_char(at)) {
    if (!is_c1_control(g_utf8_get_char(at))) kept.append(at, static_cast<size_t>(g_utf8_next_char(at) - at));
  }
  return kept;
}

}  // namespace

std::string printable_text(std::string_view text, TextEncoding encoding) {
  std::string kept = without_controls(text);
  if (encoding == TextEncoding::Utf8) return kept;
  // The "C" locale keeps the folding the same on every till, whatever its language settings.
  GText folded(g_str_to_ascii(kept.c_str(), "C"));
  return without_controls(folded.get());
}

size_t character_count(std::string_view text) {
  std::string valid = valid_utf8(text);
  return static_cast<size_t>(g_utf8_strlen(valid.c_str(), static_cast<gssize>(valid.size())));
}

std::vector<std::string> split_characters(std::string_view text, size_t width) {
  std::string valid = valid_utf8(text);
  std::vector<std::string> pieces;
  const gchar* at = valid.c_str();
  const gchar* end = at + valid.size();
  while (at < end) {
    const gchar* stop = at;
    for (size_t n = 0; n < width && stop < end; ++n) stop = g_utf8_next_char(stop);
    if (stop == at) break;  // width 0
    pieces.emplace_back(at, stop);
    at = stop;
  }
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

std::string fit_characters(std::string_view text, size_t width, Align align) {
  std::string cut = split_characters(text, width).front();
  size_t blanks = width - character_count(cut);
  size_t before = align == Align::Right ? blanks : align == Align::Center ? blanks / 2 : 0;
  return std::string(before, ' ') + cut + std::string(blanks - before, ' ');
}

}  // namespace pos::thermal_printer
