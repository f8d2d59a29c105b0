/*
 * Small helpers that round money and read JSON members, giving a fallback or an empty result for
 * unusable input.
 */
#include "core/api_runtime/orders/order_fields.h"

#include <cmath>
#include <optional>

#include "core/api_runtime/json_fields.h"
#include "core/base/text_helpers.h"

namespace pos {

// 0.125 becomes 12.5, then 13, then 0.13, and -0.125 gives -0.13.
double round_to_cents(double amount) { return std::round(amount * 100) / 100; }

std::string text_of(const Json& object, std::string_view key) {
  std::optional<std::string_view> text = json_field_str(object, key);
  return text ? std::string(trim_unicode(*text)) : std::string();
}

double number_of(const Json& object, std::string_view key, double fallback) {
  std::optional<double> number = json_field_f64(object, key);
  return number && std::isfinite(*number) ? *number : fallback;
}

std::optional<double> first_number(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // A zero counts as found and ends the search; unlike number_of, a non-finite value is passed
    // on.
    if (std::optional<double> number = json_field_f64(object, key)) return number;
  }
  return std::nullopt;
}

const Json& array_of(const Json& object, std::string_view key) {
  // Static, so the returned reference stays valid; otherwise it points into `object`, which must
  // outlive it.
  static const Json kNone = Json::array();
  if (!object.is_object()) return kNone;
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : kNone;
}

std::vector<Json> list_of(const Json& object, std::string_view key) {
  const Json& list = array_of(object, key);
  return std::vector<Json>(list.begin(), list.end());
}

}  // namespace pos
