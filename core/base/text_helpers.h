#pragma once
// Small text helpers shared by every route family.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hex.h"  // the hex helpers, re-exported for text users

namespace pos {

// Removes Unicode white space (UTF-8) at both ends.
std::string_view trim_unicode(std::string_view text);
// The non-empty pieces of `text` between runs of the white space trim_unicode removes.
std::vector<std::string_view> split_unicode_words(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Decodes the code point at `pos` and advances past it; a malformed byte comes back as itself
// (advancing one byte) with `valid` false.
char32_t next_code_point(std::string_view text, size_t& pos, bool& valid);
void append_utf8(std::string& out, char32_t cp);
// Appends `cp` fully upper-cased (one character may become several: "ß" gives "SS").
void append_upper(std::string& out, char32_t cp);
// The first `count` Unicode scalar values of `text`, fully upper-cased; a malformed byte is kept
// as it is and counts as one.
std::string upper_first_chars(std::string_view text, size_t count);
// The whole text fully upper-cased ("straße" gives "STRASSE"), malformed bytes kept as they are.
std::string upper_text(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Letters, digits, "-", ".", "_" and "~" as they are; every other byte as "%" and two uppercase
// hex digits. For ids and query values put into cloud URLs.
std::string percent_encode(std::string_view text);

std::string html_escape(std::string_view text);
// Tabs, CR and LF become spaces; the result is trimmed.
std::string flatten_line_breaks(std::string_view text);
// Trimmed, ASCII letters lowered.
std::string trim_lowercase(std::string_view text);
// "Not submitted", "Pending", "Submitted", "Failed", "Skipped" or "Status <n>".
std::string fiscal_status_label(std::optional<double> status);

// The shortest text that reads back as the same double, never with an exponent
// (5 -> "5", 2.5 -> "2.5", 1e-7 -> "0.0000001").
std::string display_number(double value);

}  // namespace pos
