/*
 * Reads typed values out of JSON objects, turning a missing field, a wrong type or a non-object
 * into an empty result or a fallback instead of an error. The readers look a key up through one
 * shared helper and then test the type before converting, so no conversion meets a type it can't
 * handle.
 */
#include "core/local_db/state_fields.h"

#include <limits>

namespace pos {
namespace {

// The pointer refers into `object`, so it lasts only while that object is unchanged. A field
// holding JSON null gives a non-null pointer; the callers' type tests turn it away.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> nonempty_string_field(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string text_field(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return value->get<std::string>();
}

std::optional<int64_t> json_as_i64(const Json& value) {
  // Unsigned comes first because is_number_integer() is also true for unsigned values:
  // 9223372036854775808 would otherwise skip the range test and wrap to a negative number.
  if (value.is_number_unsigned()) {
    auto unsigned_value = value.get<uint64_t>();
    if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(unsigned_value);
  }
  // Floating-point numbers fail this test, so 1.0 gives none.
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<int64_t> integer_field(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr ? std::nullopt : json_as_i64(*value);
}

bool boolean_field(const Json& object, std::string_view key, bool fallback) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

void coerce_bool_field(Json& object, std::string_view key) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_boolean()) return;
  // Any non-zero integer becomes true, so -1 does as well as 1.
  if (auto number = json_as_i64(*it)) {
    *it = *number != 0;
    return;
  }
  if (it->is_string()) {
    // `text` refers into the field itself, so it must not be read after the assignments below
    // replace the string.
    const auto& text = it->get_ref<const std::string&>();
    if (text == "1" || text == "true" || text == "TRUE" || text == "True") {
      *it = true;
    } else if (text == "0" || text == "false" || text == "FALSE" || text == "False") {
      *it = false;
    }
  }
}

std::optional<Json> last_row(std::vector<Json> rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.back());
}

}  // namespace pos
