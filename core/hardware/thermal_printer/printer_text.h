#pragma once
// Text as the printer receives it: control characters other than line feed and tab removed (so a
// product name cannot carry printer commands), then UTF-8 as it is or folded to ASCII. Widths are
// counted in characters (code points), as a line of the paper counts them.
#include <string>
#include <string_view>
#include <vector>

#include "core/hardware/thermal_printer/print_job.h"

namespace pos::thermal_printer {

// The bytes to send for `text`. Invalid UTF-8 is repaired first; "ACCENT_REMOVER" turns "Café"
// into "Cafe" and a character with no ASCII form into "?".
std::string printable_text(std::string_view text, TextEncoding encoding);

// The helpers below take text that printable_text gave (valid UTF-8 without NUL).
size_t character_count(std::string_view text);

// `text` cut into pieces of at most `width` characters; an empty text is one empty piece.
std::vector<std::string> split_characters(std::string_view text, size_t width);

// `text` cut to `width` characters and padded with blanks to exactly `width` by `align`.
std::string fit_characters(std::string_view text, size_t width, Align align);

}  // namespace pos::thermal_printer
