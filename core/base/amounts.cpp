/*
 * Reads amounts from JSON numbers or texts, refuses those that are not finite or too large, checks
 * their sign and prints them with two decimals. Parsing only decides whether a text is a number
 * and still lets infinity and NaN through; read_amount applies the limits. The overload with a
 * sign builds on the plain one, and check_amounts runs the plain one over several members.
 * Refusals share the error made by invalid_amount.
 */
#include "core/base/amounts.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace pos {

std::string two_decimals(double amount) {
  // printf rounds the exact binary value in the current (to-nearest-even) mode.
  char text[400];
  // The largest double has 309 digits before the point, so with sign, point, decimals and
  // terminator it still fits the 400 bytes.
  std::snprintf(text, sizeof text, "%.2f", amount);
  return text;
}

std::optional<double> parse_decimal_number_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string word(body);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e[+-]digits], with at least one digit in the mantissa
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissa_digits;
  }
  // Digits may stand on either side of the point: "5." and ".5" pass, "." or a lone sign does not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // Leftover characters refuse the whole text, so "12 " and "0x10" give nothing.
  if (i != body.size()) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise. "1e999" overflows to infinity
  // here, and read_amount then refuses it.
  std::string owned(text);
  return std::strtod(owned.c_str(), nullptr);
}

Error invalid_amount(std::string_view field, std::string_view reason) {
  return fail(400, "invalid_amount",
              "The " + std::string(field) + " " + std::string(reason) + ".");
}

Result<std::optional<double>> read_amount(const Json& object, std::string_view key,
                                          std::string_view field) {
  if (!object.is_object()) return std::optional<double>();
  auto member = object.find(key);
  if (member == object.end()) return std::optional<double>();
  std::optional<double> value;
  if (member->is_number()) {
    value = member->get<double>();
  } else if (member->is_string()) {
    value = parse_decimal_number_text(member->get_ref<const std::string&>());
  }
  // The word "abc" left the value empty and passes as absent, while "NaN" did parse and is
  // refused; exactly 1e12 is accepted.
  if (value && (!std::isfinite(*value) || std::fabs(*value) > kMaxAmount)) {
    return invalid_amount(field);
  }
  return value;
}

Status check_amount_sign(double value, std::string_view field, AmountSign sign) {
  if (!std::isfinite(value) || std::fabs(value) > kMaxAmount) return invalid_amount(field);
  switch (sign) {
    case AmountSign::above_zero:
      if (!(value > 0)) return invalid_amount(field, "must be above 0");
      break;
    case AmountSign::zero_or_above:
      // -0 reads as 0: a typed "-0" moves nothing.
      if (value < 0) return invalid_amount(field, "must be 0 or above");
      break;
  }
  return {};
}

Result<std::optional<double>> read_amount(const Json& object, std::string_view key,
                                          std::string_view field, AmountSign sign) {
  Result<std::optional<double>> read = read_amount(object, key, field);
  if (!read.ok() || !*read) return read;
  Status checked = check_amount_sign(**read, field, sign);
  if (!checked.ok()) return std::move(checked).error();
  // Negative zero compares equal to 0.0 and is replaced by plain zero, so its sign goes no
  // further.
  return *read == 0.0 ? std::optional<double>(0.0) : read;
}

Status check_amounts(const Json& object, std::initializer_list<AmountMember> members) {
  for (const AmountMember& member : members) {
    // The value itself is dropped here; only a refusal matters.
    Result<std::optional<double>> read = read_amount(object, member.key, member.field);
    if (!read.ok()) return std::move(read).error();
  }
  return {};
}

}  // namespace pos
