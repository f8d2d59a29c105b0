#pragma once
// A strict JSON reader for the tills' wire messages. Unlike the general JSON alias it keeps every
// member of an object in order, repeats included, and the text position of every node, so a
// message reader can refuse a repeated member and say where a message went wrong.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// 1-based line and column (in bytes) of one character of the text; 0/0 for a value that did not
// come from text.
struct TextPosition {
  uint32_t line = 0;
  uint32_t column = 0;
};

enum class StrictKind { Null, Boolean, Integer, LargeInteger, Fraction, String, Array, Object };

struct StrictMember;

struct StrictValue {
  StrictKind kind = StrictKind::Null;
  bool boolean = false;
  int64_t integer = 0;
  // The number as written (Integer, LargeInteger, Fraction) or the decoded text (String).
  std::string text;
  std::vector<StrictValue> items;     // Array
  std::vector<StrictMember> members;  // Object, in text order, repeats kept
  TextPosition end;                   // the value's last character (an object's closing brace)
};

struct StrictMember {
  std::string name;
  TextPosition name_end;  // the closing quote of the name
  StrictValue value;
};

// A failure of the reader: the message and where reading stopped.
struct StrictJsonError {
  std::string message;
  TextPosition at;
};

// Takes each member of the top object as soon as it is read, so a reader can refuse a member
// before the rest of the text is read; a failure it returns ends reading.
using TopMemberVisitor = std::function<std::optional<StrictJsonError>(StrictMember&& member)>;

// Reads one JSON value from `text`; what follows it is left to the caller. On success `consumed`
// is the offset just past the value. Invalid UTF-8, lone surrogates and nesting of 128 levels or
// more are syntax errors. With a visitor, the top object's members go to it instead of `out`.
bool read_strict_json(std::string_view text, size_t& consumed, StrictValue& out, StrictJsonError& error,
                      const TopMemberVisitor& visitor = nullptr);

// The position of the first character other than space, tab, carriage return or line feed at or
// after `offset`; false when only such characters follow.
bool find_trailing_characters(std::string_view text, size_t offset, TextPosition& at);

// The general JSON value of a strict node (an object keeps the last of repeated members), and the
// strict node of a general value (no positions).
Json strict_to_json(const StrictValue& value);
StrictValue json_to_strict(const Json& value);

// "{message} at line {line} column {column}".
std::string positioned(const std::string& message, TextPosition at);

}  // namespace pos
