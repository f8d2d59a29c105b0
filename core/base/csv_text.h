#pragma once
// The till's one CSV writer: every document it hands out for a spreadsheet (the customer list,
// the report exports, the general ledger) is written here, so they all quote, escape and guard
// their cells the same way.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace pos {

// The content type a CSV document is answered with.
inline constexpr const char* kCsvContentType = "text/csv; charset=utf-8";

// One cell, enclosed in double quotes: null is empty, a string unchanged, an integer in decimal,
// a floating number in its shortest form (fixed from 0.00001 up to 10^16 with ".0" on whole values,
// exponent form outside), true/false, an array or object as compact JSON. A text starting with
// "+", "-", "=" or "@" gets an apostrophe in front, so a spreadsheet never reads it as a formula;
// inner quotes are doubled. Nothing is trimmed.
std::string csv_escape_field(const Json& value);

// The whole document: a header line of the column names, then one line per row with the row
// object's member of exactly each column's name (null when missing or the row is not an object).
// Cells are joined by commas and every line ends with one line feed.
std::string write_csv_row(const std::vector<std::string>& columns, const std::vector<Json>& rows);

}  // namespace pos
