/*
 * Parses JSON text strictly into a StrictValue tree that keeps number text, member order,
 * duplicate names and positions, and converts between that tree and Json. read_strict_json runs a
 * StrictParser over one value and reports how many bytes it used; the caller can pass that offset
 * to find_trailing_characters to find anything left over. Members of the top object can go to a
 * visitor one by one instead of into the tree. Errors carry a line and column, which positioned
 * appends to the message.
 */
#include "core/lan/transport/strict_json.h"

#include <charconv>
#include <cstdlib>

namespace pos {
namespace {

// The top object is level one; opening the 128th level fails.
constexpr int kMaxLevels = 128;

// A recursive descent parser with a single cursor. Each parse method reads from `at_`, moves it
// through take() and returns false once an error is stored; callers must then return false at
// once, so that the first error survives.
class StrictParser {
 public:
  // The visitor is kept by reference and must outlive the parser, as it does in read_strict_json.
  StrictParser(std::string_view text, const TopMemberVisitor& visitor) : text_(text), visitor_(visitor) {}

  // Reads one value and leaves the cursor just after it; what follows is not looked at.
  bool parse(StrictValue& out) { return parse_value(out, 0); }
  size_t offset() const { return at_; }
  const StrictJsonError& error() const { return error_; }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  // Needs at_end() to be false, as there is no bounds check here.
  unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }

  // Consumes one byte; `last_` is always the position of the last byte read.
  unsigned char take() {
    unsigned char c = peek();
    // Set before the line counter moves, so a newline belongs to the line it ends. In "{",
    // newline, "}" the three bytes are at 1:1, 1:2 and 2:1. Columns count bytes, not characters.
    last_ = TextPosition{line_, static_cast<uint32_t>(at_ - line_start_ + 1)};
    ++at_;
    if (c == '\n') {
      ++line_;
      line_start_ = at_;
    }
    return c;
  }

  bool fail(std::string message) {
    // Points at the last byte read, which at the end of the text is its final byte.
    error_ = StrictJsonError{std::move(message), last_};
    return false;
  }
  // Reads the offending byte first, so the failure points at it.
  bool fail_here(std::string message) {
    // At the end there is no byte to read, and the error stays on the last one.
    if (!at_end()) take();
    return fail(std::move(message));
  }

  void skip_white() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) take();
  }

  bool parse_value(StrictValue& out, int open_levels) {
    skip_white();
    if (at_end()) return fail("EOF while parsing a value");
    unsigned char c = peek();
    bool ok = false;
    if (c == '{' || c == '[') {
      take();
      // Bounds the recursion, and with it the stack that hostile or broken nesting could use up.
      // The bracket has been read already, so the error points at it.
      if (open_levels + 1 >= kMaxLevels) return fail("recursion limit exceeded");
      ok = c == '{' ? parse_object(out, open_levels + 1) : parse_array(out, open_levels + 1);
    } else if (c == '"') {
      take();
      out.kind = StrictKind::String;
      ok = parse_string(out.text);
    } else if (c == 't' || c == 'f' || c == 'n') {
      ok = parse_literal(out);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      ok = parse_number(out);
    } else {
      return fail_here("expected value");
    }
    // Peeking does not move `last_`, so this is the value's own last byte even when a number ended
    // only because another byte followed.
    if (ok) out.end = last_;
    return ok;
  }

  bool parse_object(StrictValue& out, int levels) {
    out.kind = StrictKind::Object;
    skip_white();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      take();
      return true;
    }
    while (true) {
      skip_white();
      if (at_end()) return fail("EOF while parsing an object");
      // Covers a missing key as well as one of the wrong type, such as a bare word or a number.
      if (peek() != '"') return fail_here("key must be a string");
      take();
      StrictMember member;
      if (!parse_string(member.name)) return false;
      member.name_end = last_;
      skip_white();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      take();
      if (!parse_value(member.value, levels)) return false;
      // Level 1 is the top object only; objects inside a top array start at level 2. A member
      // given to the visitor is not stored, so `out.members` stays empty.
      if (levels == 1 && visitor_) {
        if (auto refused = visitor_(std::move(member))) {
          // The visitor supplies both the message and the position, so it can point at a member
          // already passed.
          error_ = std::move(*refused);
          return false;
        }
      } else {
        // Duplicate names are all kept, in the order of the text.
        out.members.push_back(std::move(member));
      }
      skip_white();
      if (at_end()) return fail("EOF while parsing an object");
      unsigned char c = take();
      if (c == '}') return true;
      if (c != ',') return fail("expected `,` or `}`");
      skip_white();
      // Looks ahead so that a closing brace after a comma gets its own message: {"a":1,} fails at
      // column 8, the brace. Without this the loop would complain about a key.
      if (!at_end() && peek() == '}') return fail_here("trailing comma");
    }
  }

  bool parse_array(StrictValue& out, int levels) {
    out.kind = StrictKind::Array;
    skip_white();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      take();
      return true;
    }
    while (true) {
      StrictValue item;
      if (!parse_value(item, levels)) return false;
      out.items.push_back(std::move(item));
      skip_white();
      if (at_end()) return fail("EOF while parsing a list");
      unsigned char c = take();
      if (c == ']') return true;
      if (c != ',') return fail("expected `,` or `]`");
      skip_white();
      // Without this check the next parse_value would meet the bracket and report "expected
      // value".
      if (!at_end() && peek() == ']') return fail_here("trailing comma");
    }
  }

  bool parse_literal(StrictValue& out) {
    // The first letter has picked the word, and the loop checks every byte of it. What follows is
    // left to the caller: [truex] fails at the x, where a comma or bracket was due.
    std::string_view word = peek() == 't' ? "true" : peek() == 'f' ? "false" : "null";
    for (char expected : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != static_cast<unsigned char>(expected)) return fail_here("expected ident");
      take();
    }
    out.kind = word == "null" ? StrictKind::Null : StrictKind::Boolean;
    out.boolean = word == "true";
    return true;
  }

  // Demands at least one digit, so "-", "1." and "1e" are refused.
  bool take_digits() {
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() < '0' || peek() > '9') return fail_here("invalid number");
    while (!at_end() && peek() >= '0' && peek() <= '9') take();
    return true;
  }

  bool parse_number(StrictValue& out) {
    size_t start = at_;
    bool whole = true;
    if (peek() == '-') take();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      take();
      // A leading zero must stand alone before the fraction or exponent: 0 and 0.5 pass, 01 fails
      // at the 1.
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail_here("invalid number");
    } else if (!take_digits()) {
      return false;
    }
    if (!at_end() && peek() == '.') {
      whole = false;
      take();
      if (!take_digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      whole = false;
      take();
      if (!at_end() && (peek() == '+' || peek() == '-')) take();
      if (!take_digits()) return false;
    }
    // Keeps the number exactly as written, so digits that a double would round are not lost.
    out.text = std::string(text_.substr(start, at_ - start));
    if (!whole) {
      out.kind = StrictKind::Fraction;
      return true;
    }
    auto [end, ec] = std::from_chars(out.text.data(), out.text.data() + out.text.size(), out.integer);
    // The text has been checked already, so the conversion can fail only by range. LargeInteger
    // then relies on `text`, and `integer` is left as it was.
    out.kind = ec == std::errc{} ? StrictKind::Integer : StrictKind::LargeInteger;
    return true;
  }

  bool parse_hex4(uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = take();
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return fail("invalid escape");
      // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 14, then 14 * 16 + 9
      // = 233.
      unit = unit * 16 + digit;
    }
    return true;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    // Picks the shortest form for the code point: 0xE9 needs two bytes, 0xC0 | 3 = 0xC3 and 0x80 |
    // 0x29 = 0xA9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string");
    unsigned char c = take();
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    uint32_t unit = 0;
    if (!parse_hex4(unit)) return false;
    // The second half of a pair has no meaning without the first, and has no valid UTF-8 form by
    // itself.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at_end() || peek() != '\\') return fail("lone leading surrogate in hex escape");
      take();
      if (at_end() || peek() != 'u') return fail_here("lone leading surrogate in hex escape");
      take();
      uint32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // One UTF-8 sequence whose first byte `lead` (at least 0x80) was just read.
  bool take_utf8_tail(unsigned char lead, std::string& out) {
    int more = 0;
    uint32_t cp = 0;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and from
    // 0xF5 up the result would pass 0x10FFFF. None of them may lead.
    if (lead >= 0xC2 && lead <= 0xDF) more = 1, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) more = 2, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) more = 3, cp = lead & 0x07;
    else return fail("invalid unicode code point");
    out += static_cast<char>(lead);
    for (int i = 0; i < more; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      if ((peek() & 0xC0) != 0x80) return fail_here("invalid unicode code point");
      unsigned char c = take();
      cp = (cp << 6) | (c & 0x3F);
      out += static_cast<char>(c);
    }
    // Catches what the lead byte alone cannot: E0 80 80 is an overlong zero, ED A0 80 is the
    // surrogate 0xD800, and F4 90 80 80 is 0x110000. Two-byte forms need no overlong test, since
    // their lead starts at 0xC2.
    bool overlong = (more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return fail("invalid unicode code point");
    return true;
  }

  // Reads the rest of a string whose opening quote was read.
  bool parse_string(std::string& out) {
    // Appends to `out` as it goes, so a failure leaves the part read so far there.
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = take();
      if (c == '"') return true;
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else if (c < 0x20) {
        // Raw newlines and tabs are refused too; inside a string they must be written as escapes.
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c >= 0x80) {
        if (!take_utf8_tail(c, out)) return false;
      } else {
        out += static_cast<char>(c);
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  TextPosition last_{1, 0};
  StrictJsonError error_;
  const TopMemberVisitor& visitor_;
};

}  // namespace

bool read_strict_json(std::string_view text, size_t& consumed, StrictValue& out, StrictJsonError& error,
                      const TopMemberVisitor& visitor) {
  StrictParser parser(text, visitor);
  // Clears what an earlier call left. After a failure `out` may be partly filled and `consumed` is
  // unchanged, so neither should be used.
  out = StrictValue{};
  if (!parser.parse(out)) {
    error = parser.error();
    return false;
  }
  consumed = parser.offset();
  return true;
}

bool find_trailing_characters(std::string_view text, size_t offset, TextPosition& at) {
  uint32_t line = 1;
  size_t line_start = 0;
  // Starts at the beginning rather than at `offset`, because the line and column need every
  // earlier newline. For "{} x" and offset 2 it reports column 4.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i >= offset && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      at = TextPosition{line, static_cast<uint32_t>(i - line_start + 1)};
      return true;
    }
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return false;
}

Json strict_to_json(const StrictValue& value) {
  switch (value.kind) {
    case StrictKind::Null: return nullptr;
    case StrictKind::Boolean: return value.boolean;
    case StrictKind::Integer: return value.integer;
    // Tries unsigned 64 bits first, so 18446744073709551615 stays exact. One more overflows, and a
    // negative number does not parse as unsigned; both become the nearest double.
    case StrictKind::LargeInteger: {
      uint64_t number = 0;
      auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
      if (ec == std::errc{} && end == value.text.data() + value.text.size()) return number;
      return std::strtod(value.text.c_str(), nullptr);
    }
    case StrictKind::Fraction: return std::strtod(value.text.c_str(), nullptr);
    case StrictKind::String: return value.text;
    case StrictKind::Array: {
      Json out = Json::array();
      // Recursion here goes as deep as the value is nested, which the parser's level limit bounds
      // for parsed text.
      for (const auto& item : value.items) out.push_back(strict_to_json(item));
      return out;
    }
    case StrictKind::Object: {
      Json out = Json::object();
      // Assignment by name means the last of several equal names wins, although the tree held them
      // all.
      for (const auto& member : value.members) out[member.name] = strict_to_json(member.value);
      return out;
    }
  }
  return nullptr;
}

// The reverse of strict_to_json. The result carries no positions from any text, and numbers get
// their text from dump().
StrictValue json_to_strict(const Json& value) {
  StrictValue out;
  switch (value.type()) {
    case Json::value_t::boolean:
      out.kind = StrictKind::Boolean;
      out.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      out.kind = StrictKind::Integer;
      out.integer = value.get<int64_t>();
      out.text = value.dump();
      break;
    case Json::value_t::number_unsigned: {
      uint64_t number = value.get<uint64_t>();
      // Json may hold a small positive number as unsigned, so the value decides the kind: 5 is an
      // Integer, 9223372036854775808 a LargeInteger.
      out.kind = number <= static_cast<uint64_t>(INT64_MAX) ? StrictKind::Integer : StrictKind::LargeInteger;
      // Meaningful only for Integer; for a LargeInteger the cast wraps, and strict_to_json reads
      // `text` instead.
      out.integer = static_cast<int64_t>(number);
      out.text = value.dump();
      break;
    }
    case Json::value_t::number_float:
      out.kind = StrictKind::Fraction;
      out.text = value.dump();
      break;
    case Json::value_t::string:
      out.kind = StrictKind::String;
      out.text = value.get<std::string>();
      break;
    case Json::value_t::array:
      out.kind = StrictKind::Array;
      for (const auto& item : value) out.items.push_back(json_to_strict(item));
      break;
    case Json::value_t::object:
      out.kind = StrictKind::Object;
      // The empty braces are the name's position, which a Json value does not have.
      for (const auto& [name, member] : value.items()) out.members.push_back({name, {}, json_to_strict(member)});
      break;
    // Null comes here and keeps the kind a new StrictValue starts with.
    default:
      break;
  }
  return out;
}

std::string positioned(const std::string& message, TextPosition at) {
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

}  // namespace pos
