/*
 * Turns loosely typed JSON members into C++ values or text, and edits JSON objects in place. The
 * readers find their member through one lookup and then branch on its stored type, so the same key
 * may arrive as a number, a string or a boolean. Text is converted by the strict digit parsers
 * here or by the shared decimal parser, while integers pass through a saturating conversion. The
 * editors first replace a target that is not an object with an empty one. Nothing is kept between
 * calls.
 */
#include "core/api_runtime/json_fields.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

// Null for a non-object as well as for a missing key. A member holding JSON null is still found,
// and the readers' type tests then turn it down. The pointer aims into `value`, so it must not
// outlive it.
const Json* find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Integer conversion of a JSON number: unsigned below 2^63 and signed as they are, larger
// unsigned values and whole doubles saturated; a fractional double is absent.
std::optional<int64_t> integer_of_number(const Json& number) {
  // This test comes first because is_number_integer accepts unsigned values too, and reading 2^63
  // as signed would give a negative number.
  if (number.is_number_unsigned()) {
    uint64_t u = number.get<uint64_t>();
    if (u < (uint64_t{1} << 63)) return static_cast<int64_t>(u);
    return std::numeric_limits<int64_t>::max();
  }
  if (number.is_number_integer()) return number.get<int64_t>();
  double d = number.get<double>();
  // 3.0 goes on and becomes 3; 2.5, infinity and NaN are absent.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // The bounds are ±2^63, which a double holds exactly, unlike the largest int64_t. Casting a
  // double outside the range is undefined, so both ends are settled before the cast.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

std::optional<int64_t> parse_signed_number_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the smallest value fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value at
    // -922337203685477580, a digit 8 gives the limit -922337203685477580 and passes, reaching
    // exactly the minimum; a digit 9 gives -922337203685477579 and is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" without a minus ends here: the minimum has no positive counterpart, so
    // negating it would overflow.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<uint64_t> parse_unsigned_number_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Same idea from above: at 1844674407370955161 a digit 5 still fits and gives the maximum,
    // while a 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> json_field_f64(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return parse_decimal_number_text(member->get_ref<const std::string&>());
  if (member->is_number()) return member->get<double>();
  return std::nullopt;
}

// Text is held to stricter rules than numbers: the number 3.0 gives 3, but the string "3.0" is
// absent because of its dot, and so is " 3", as nothing is trimmed.
std::optional<int64_t> json_field_i64(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return parse_signed_number_text(member->get_ref<const std::string&>());
  if (member->is_number()) return integer_of_number(*member);
  return std::nullopt;
}

std::optional<bool> json_field_bool(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_boolean()) return member->get<bool>();
  if (member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    // A string always yields an answer: whatever is not in this list, "True" and " 1" included, is
    // false rather than absent.
    return text == "true" || text == "TRUE" || text == "yes" || text == "YES" || text == "1";
  }
  if (member->is_number()) {
    auto integer = integer_of_number(*member);
    // A fraction such as 0.5 is absent, neither true nor false.
    if (!integer) return std::nullopt;
    return *integer != 0;
  }
  return std::nullopt;
}

std::optional<std::string> json_field_string(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode(member->get_ref<const std::string&>());
  // Blank text counts as absent, so callers cannot tell "  " from a missing key.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> json_field_owned_string(const Json& value, std::string_view key) {
  return json_field_string(value, key);
}

std::optional<std::string_view> json_field_str(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  // get_ref matters here: a copied string would die at the return and leave the view dangling.
  return std::string_view(member->get_ref<const std::string&>());
}

std::optional<std::string> json_field_text(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return json_field_string(value, key);
  // Goes through double, so integers beyond 2^53 can lose their last digits;
  // json_field_integer_text keeps them exact.
  if (member->is_number()) return display_number(member->get<double>());
  if (member->is_boolean()) return std::string(member->get<bool>() ? "1" : "0");
  return std::nullopt;
}

// The current time also stands in for a blank string, a null, an array or an object, not just for
// a missing key.
std::string json_field_text_or_now(const Json& value, std::string_view key) {
  if (auto text = json_field_text(value, key)) return *text;
  return now_iso8601();
}

std::string json_field_number_text(const Json& value, std::string_view key, double fallback) {
  const Json* member = find_member(value, key);
  if (member != nullptr) {
    if (member->is_string()) {
      if (auto parsed = parse_decimal_number_text(member->get_ref<const std::string&>())) {
        // A string is parsed and written out again, so the result has display_number's form
        // whatever the client typed.
        return display_number(*parsed);
      }
    } else if (member->is_number()) {
      return display_number(member->get<double>());
    }
  }
  return display_number(fallback);
}

// Strings are passed on trimmed but not checked for digits, so "abc" comes back as "abc". A number
// stored as a double is absent even when whole, such as 3.0.
std::optional<std::string> json_field_integer_text(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return json_field_string(value, key);
  if (member->is_number_unsigned()) return std::to_string(member->get<uint64_t>());
  if (member->is_number_integer()) return std::to_string(member->get<int64_t>());
  return std::nullopt;
}

// Only a real boolean counts: 0 or "false" gives the fallback, unlike in json_field_bool.
std::string json_field_flag_text(const Json& value, std::string_view key, bool fallback) {
  const Json* member = find_member(value, key);
  if (member != nullptr && member->is_boolean()) return member->get<bool>() ? "1" : "0";
  return fallback ? "1" : "0";
}

std::vector<std::string> json_field_string_list(const Json& value, std::string_view key) {
  std::vector<std::string> out;
  const Json* member = find_member(value, key);
  if (member == nullptr || !member->is_array()) return out;
  for (const auto& element : *member) {
    if (!element.is_string()) continue;
    std::string text(trim_unicode(element.get_ref<const std::string&>()));
    if (text.empty()) continue;
    bool seen = false;
    // Compared after trimming and with case, keeping first-seen order: [" a", "a", 3, "", "A"]
    // gives ["a", "A"]. The scan is quadratic, which suits short lists.
    for (const auto& existing : out) seen = seen || existing == text;
    if (!seen) out.push_back(std::move(text));
  }
  return out;
}

// Both names are looked up directly in `value`; the alias is used when `key` is missing, blank or
// not a string.
std::optional<std::string> json_nested_field_string(const Json& value, std::string_view key,
                                                    std::string_view alias) {
  if (auto found = json_field_string(value, key)) return found;
  return json_field_string(value, alias);
}

Json finite_or_null(double number) { return std::isfinite(number) ? Json(number) : Json(nullptr); }

// A target that is an array, a string or a number loses its old content here.
void json_insert(Json& target, const std::string& key, Json value) {
  if (!target.is_object()) target = Json::object();
  target[key] = std::move(value);
}

// Shallow: a nested object from `source` replaces the target's whole one, and a null in `source`
// overwrites too. A non-object source adds nothing, yet the target has become an object by then.
void json_merge_objects(Json& target, const Json& source) {
  if (!target.is_object()) target = Json::object();
  if (!source.is_object()) return;
  for (auto it = source.begin(); it != source.end(); ++it) target[it.key()] = it.value();
}

void json_copy_field_or_default(Json& object, const std::string& key, const std::string& fallback,
                                const std::function<bool(std::string_view)>& is_stale) {
  if (!object.is_object()) object = Json::object();
  std::string current;
  if (auto it = object.find(key); it != object.end() && it->is_string()) {
    current = std::string(trim_unicode(it->get_ref<const std::string&>()));
  }
  // `is_stale` sees only trimmed, non-empty text. A kept value stays as stored, spaces included,
  // while a member that is not a string leaves `current` empty and is overwritten.
  if (!current.empty() && !is_stale(current)) return;
  object[key] = fallback;
}

// Trailing slashes are ignored, so "/api/invoice//" matches. The rest must be equal, case
// included, and a query string left on the path prevents a match.
bool is_fiscal_invoice_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path == "/api/invoice" || path == "/api/IMSFiscal/Get";
}

}  // namespace pos
