/*
 * Renders JSON rows as CSV text. A cell goes from its JSON type to plain text, then through the
 * one escaping step that adds the quotes; header names take the same step. The columns list fixes
 * both the header and the order of the cells, and row members it does not name stay out of the
 * output.
 */
#include "core/base/csv_text.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <string_view>

namespace pos {
namespace {

// The shortest text that reads back as the same double, in the document's number form.
std::string float_text(double value) {
  // NaN and the infinities become an empty cell.
  if (!std::isfinite(value)) return {};
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  double magnitude = std::fabs(value);
  // Fixed form turns 1500 into "1500" and then "1500.0"; 1e16 falls through to the exponent form
  // and ends as "1e16".
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "1.5e-07" and "1e+16" become "1.5e-7" and "1e16".
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, ec == std::errc() ? static_cast<size_t>(end - buffer) : 0);
  size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    if (exponent.front() == '-') out += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

std::string cell_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return float_text(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      // The replace handler writes U+FFFD for invalid UTF-8; the library's default would throw and
      // lose the whole document.
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

void append_row(std::string& out, const std::vector<std::string>& columns, const Json& row) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    const Json* cell = nullptr;
    if (row.is_object()) {
      if (auto member = row.find(columns[i]); member != row.end()) cell = &*member;
    }
    // A missing member is written as a null cell, an empty pair of quotes, so the line keeps its
    // column count.
    out += csv_escape_field(cell != nullptr ? *cell : Json());
  }
  out += '\n';
}

}  // namespace

std::string csv_escape_field(const Json& value) {
  std::string text = cell_text(value);
  std::string out = "\"";
  // The check looks at the rendered text, not the JSON type, so the text =A1 becomes "'=A1" and
  // the integer -5 becomes "'-5".
  if (!text.empty() && (text[0] == '+' || text[0] == '-' || text[0] == '=' || text[0] == '@')) {
    out += '\'';
  }
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string write_csv_row(const std::vector<std::string>& columns, const std::vector<Json>& rows) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    out += csv_escape_field(Json(columns[i]));
  }
  out += '\n';
  // Without rows the header line is the whole document.
  for (const Json& row : rows) append_row(out, columns, row);
  return out;
}

}  // namespace pos
