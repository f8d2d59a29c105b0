/*
 * Builds random HTTP requests for a route out of fixed pools of awkward values, field names
 * scanned from source text, and a list of known ids. Each request starts in next, which chooses
 * the method, fills in the path, may add a query and asks body for one of several shapes. JSON is
 * put together as plain text, because a JSON library would refuse to write much of what is wanted
 * here. Every choice draws from the one generator, so adding, removing or moving a draw changes
 * all later requests for the same seed.
 */
#include "tests/fuzz/hostile_requests.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

namespace pos::fuzz {
namespace fs = std::filesystem;
namespace {

// Path and query values as they appear in a target: encoded NUL and bytes that are not UTF-8,
// raw bytes that are not UTF-8, overlong and surrogate forms, traversal, huge and odd numbers and
// a 3,000-character value. Nothing here names a host, so no value can send the till off loopback.
const std::vector<std::string> kTargetValues = {
    "%00", "%FF", "\xFF", "\xC3(", "%C0%AF", "%ED%A0%80", "..", "%2e%2e", "%2F",
    "%2F..%2F..%2Fetc%2Fpasswd", "a%2Fb", std::string(3000, 'a'), "99999999999999999999999999999999999999",
    "-1", "0", "1e400", "-1e400", "NaN", "%25", "%", "%G1", "x%00y", "%E2%80%AE", "null", "%20", "%22%27",
    "'OR'1'='1", "%0A", "%0D%0A", "~", "%7B%7D", "9223372036854775808", "-9223372036854775809", "1.5",
    "true", "2026-02-30", "+1", "", "%F0%9F%98%80", "\xF0\x9F\x98\x80"};

const std::vector<std::string> kQueryNames = {"search", "limit", "offset", "page", "from", "to", "status",
                                              "id", "q", "sort", "format", "date", "%FF", "%00", ""};

// Kept as text so that the digits reach the parser unrounded. Several sit on a boundary:
// 9223372036854775807 is the largest signed 64-bit value and the next entry is one past it.
const std::vector<std::string> kNumbers = {
    "1e400", "-1e400", "1e308", "-1e308", "1e-400", "0", "-0", "-1", "1.5", "9223372036854775807",
    "9223372036854775808", "-9223372036854775809", "18446744073709551616",
    "1234567890123456789012345678901234567890", "4.9e-324", "2147483648", "1"};

// Each entry is finished JSON source with its own quotes and escapes, so it must not go through
// json_text.
const std::vector<std::string> kStrings = {
    "\"\"", "\"   \"", "\"" + std::string(3000, 'x') + "\"", "\"\\u0000\"", "\"a\\u0000b\"",
    "\"\\ud83d\\ude00\"", "\"\\uFFFF\"", "\"\\u202e\"", "\"' OR 1=1 --\"", "\"../../etc/passwd\"",
    "\"NaN\"", "\"1e400\"", "\"-1\"", "\"true\"", "\"null\"", "\"2026-13-45T99:99:99Z\"", "\"%FF\"",
    "\"<script>\"", "\"\\\\\"", "\"a\\nb\"", "\"99999999999999999999999999\""};

const std::vector<std::string> kLiterals = {"null", "true", "false", "[]", "{}", "[null]", "{\"\":null}"};

// Raw bytes that are not UTF-8, each a different way of being wrong.
const std::vector<std::string> kBadBytes = {
    std::string("\xFF\xFE\x00", 3), "\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFE"};

constexpr size_t kLargestBody = 2 * 1024 * 1024;

// Matches regardless of case, so ownerPassword counts. The short names are compared whole, since a
// search for "pin" would also hit "shipping".
bool is_secret_field(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos ||
         lower.find("token") != std::string::npos || lower == "pin" || lower == "setupcode";
}

std::string json_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

// For example, depth 3 with "[", "1" and "]" gives [[[1]]].
std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace

std::vector<std::string> field_names_from_sources(const fs::path& source_dir) {
  std::set<std::string> names;
  // Takes a literal only when the whole of it is 1 to 40 letters and digits starting in lower
  // case: "tenantId" matches, "/api/users" does not.
  static const std::regex literal("\"([a-z][A-Za-z0-9]{0,39})\"");
  std::error_code ec;
  // With the error code, a missing directory yields false instead of an exception, and the
  // built-in list below is used.
  if (fs::is_directory(source_dir, ec)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source_dir, ec)) {
      const fs::path& path = entry.path();
      if (path.extension() == ".cpp" || path.extension() == ".h") files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      std::string content = text.str();
      for (std::sregex_iterator it(content.begin(), content.end(), literal), end; it != end; ++it) {
        names.insert((*it)[1].str());
      }
    }
  }
  if (names.empty()) {
    names = {"identifier", "password", "email", "role", "tenantId", "storeId", "terminalId", "name",
             "industry", "ownerEmail", "ownerPassword", "displayName", "quantity", "price", "items"};
  }
  // The set has removed duplicates and fixed the order, so an index drawn from a seed means the
  // same name as long as the sources are unchanged.
  return {names.begin(), names.end()};
}

// field_names must not be empty, because one_of takes a remainder by the list's size. known_ids
// may be empty, as a placeholder id is then added.
HostileRequests::HostileRequests(uint64_t seed, std::vector<std::string> field_names,
                                 std::vector<std::string> known_ids)
    : random_(seed), field_names_(std::move(field_names)), known_ids_(std::move(known_ids)) {
  if (known_ids_.empty()) known_ids_.push_back("no-such-id");
}

// Used for path segments and query values alike; about one in five is a known id.
std::string HostileRequests::path_value() {
  if (chance(20)) return one_of(known_ids_);
  return one_of(kTargetValues);
}

// Replaces each {...} placeholder and copies the rest, so /users/{id} may become /users/%00.
std::string HostileRequests::path_for(const RouteRow& row) {
  std::string_view path = row.path;
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '{') {
      size_t close = path.find('}', i);
      out += path_value();
      // An unclosed brace swallows the rest of the path, which also ends the loop.
      i = close == std::string_view::npos ? path.size() : close + 1;
    } else {
      out.push_back(path[i++]);
    }
  }
  if (chance(5)) out.push_back('/');
  return out;
}

std::string HostileRequests::field_name() {
  // The list is a temporary, but the chosen string is copied into the return value before the list
  // is destroyed.
  if (chance(10)) return one_of(std::vector<std::string>{"", "\\u0000", "a\\u0000b", std::string(3000, 'k')});
  return one_of(field_names_);
}

std::string HostileRequests::query() {
  std::string out = "?";
  size_t pieces = 1 + pick(4);
  for (size_t i = 0; i < pieces; ++i) {
    if (i > 0) out += chance(10) ? "&&" : "&";
    out += chance(60) ? one_of(field_names_) : one_of(kQueryNames);
    if (!chance(10)) out += "=" + path_value();
  }
  return out;
}

// The depth bounds the recursion: above 2 only the first four cases remain, none of which calls
// back into this method.
std::string HostileRequests::json_value(int depth) {
  switch (pick(depth > 2 ? 4 : 6)) {
    case 0: return one_of(kNumbers);
    case 1: return one_of(kStrings);
    case 2: return one_of(kLiterals);
    case 3: return json_text(one_of(known_ids_));
    case 4: {
      std::string out = "[";
      size_t count = chance(5) ? 1000 : pick(4);
      for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + json_value(depth + 1);
      return out + "]";
    }
    default: return object_of_fields(pick(4), true, depth + 1);
  }
}

std::string HostileRequests::object_of_fields(size_t count, bool hostile_only, int depth) {
  std::string out = "{";
  for (size_t i = 0; i < count; ++i) {
    std::string name = field_name();
    std::string value;
    // Tested before hostile_only, so the marker also turns up in nested objects.
    if (is_secret_field(name) && chance(60)) {
      value = json_text(kSecretMarker);
    } else if (!hostile_only && chance(40)) {
      value = one_of(std::vector<std::string>{"\"Fuzz Name\"", "\"fuzz@example.invalid\"", "1", "2.5", "true",
                                              "3", json_text(one_of(known_ids_))});
    } else {
      value = json_value(depth);
    }
    out += (i ? "," : "") + json_text(name) + ":" + value;
    // The same key again with another value.
    if (chance(5)) out += "," + json_text(name) + ":" + json_value(depth);
  }
  return out + "}";
}

// The thresholds are cumulative, so a shape's share is the gap to the one before: 35 to 44 is
// "truncated", 10 in 100. kind is set to string literals, which outlive the call.
std::string HostileRequests::body(const char*& kind) {
  size_t roll = pick(100);
  if (roll < 25) {
    kind = "fields";
    return object_of_fields(1 + pick(8), false);
  }
  if (roll < 35) {
    kind = "every field one type";
    // One scalar for all names keeps the body within the till's limit.
    std::string value = chance(50) ? one_of(kNumbers) : json_value(3);
    std::string out = "{";
    for (size_t i = 0; i < field_names_.size(); ++i) out += (i ? "," : "") + json_text(field_names_[i]) + ":" + value;
    return out + "}";
  }
  if (roll < 45) {
    kind = "truncated";
    std::string whole = object_of_fields(1 + pick(6), false);
    // Always drops at least the closing brace: a 10-byte object is cut to between 1 and 9 bytes.
    // At least one member is requested, so the range is never zero.
    return whole.substr(0, 1 + pick(whole.size() - 1));
  }
  if (roll < 50) {
    kind = "nested 10,000 deep";
    switch (pick(3)) {
      case 0: return nested(10'000, "[", "", "]");
      case 1: return "{\"" + one_of(field_names_) + "\":" + nested(10'000, "[", "1", "]") + "}";
      default: return nested(10'000, "{\"a\":", "null", "}");
    }
  }
  if (roll < 60) {
    kind = "not UTF-8";
    const std::string& bad = one_of(kBadBytes);
    switch (pick(3)) {
      case 0: return bad;
      case 1: return "{\"" + one_of(field_names_) + "\":\"ab" + bad + "cd\"}";
      default: return "{\"" + bad + "\":1}";
    }
  }
  if (roll < 65) {
    kind = "NUL bytes";
    std::string whole = object_of_fields(1 + pick(4), false);
    // The extra 1 lets the NULs land after the last byte too. They are built by count because a
    // plain literal would end at the first NUL.
    whole.insert(pick(whole.size() + 1), std::string(1 + pick(3), '\0'));
    return whole;
  }
  if (roll < 70) {
    kind = "not an object";
    return chance(50) ? json_value(3) : "[" + object_of_fields(2, false) + "]";
  }
  if (roll < 75) {
    kind = "empty";
    return "";
  }
  if (roll < 85) {
    kind = "huge numbers";
    std::string out = "{";
    size_t count = 1 + pick(8);
    for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + json_text(one_of(field_names_)) + ":" + one_of(kNumbers);
    return out + "}";
  }
  if (roll < 90) {
    kind = "duplicate keys";
    std::string name = one_of(field_names_);
    return "{" + json_text(name) + ":" + json_value(1) + "," + json_text(name) + ":" + json_value(1) + "}";
  }
  kind = "garbage";
  // Two entries carry the marker in text that does not parse, which shows whether a parse error
  // quotes its input.
  return one_of(std::vector<std::string>{
      kSecretMarker, "{,}", "\xEF\xBB\xBF{}", "{\"a\":1}{\"b\":2}", " ", "{'a':1}",
      std::string("{\"identifier\":\"a\",\"password\":\"") + kSecretMarker, "[1,2", "{\"a\":-}", "\"\\ud800\"",
      "1e400", "{\"a\":01}", "{\"a\":.5}", "{\"a\":1,}", "//\n{}", "{\"a\":\"\\x41\"}"});
}

FuzzRequest HostileRequests::next(const RouteRow& row) {
  FuzzRequest request;
  request.method = row.method;
  if (chance(8)) {
    request.method = one_of(std::vector<std::string>{"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "FUZZ"});
  }
  request.target = path_for(row);
  if (chance(40)) request.target += query();
  // Judged by the method after the swap above, so a GET route sent as POST usually gets a body.
  // The other methods still carry one 15 times in 100.
  bool sends_body = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (chance(sends_body ? 95 : 15)) {
    request.body = body(request.kind);
    // A larger body meets the size limit before anything else; that limit has tests of its own.
    if (request.body.size() > kLargestBody) request.body.resize(kLargestBody);
  } else {
    request.kind = "no body";
  }
  return request;
}

}  // namespace pos::fuzz
