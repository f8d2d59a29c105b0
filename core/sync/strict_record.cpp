/*
 * Reads typed fields out of one JSON object and turns the first mismatch into an error text. The
 * readers get their value through member(), which gives nothing once an error is set, so a caller
 * can run its reads in a row and check the outcome once, with ok() or finish().
 */
#include "core/sync/strict_record.h"

#include <limits>

#include "core/cloud/unique_json.h"

namespace pos {

std::optional<int64_t> strict_integer(const Json& value) {
  // Unsigned values are tested first because is_number_integer() is true for them too, and a plain
  // conversion would wrap: 9223372036854775808 is refused here instead of turning negative.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

StrictRecord::StrictRecord(const Json& value, std::string_view record) {
  if (value.is_object()) {
    // Only the address is kept, so the JSON value must outlive this reader.
    object_ = &value;
  } else {
    error_ = "invalid type: " + json_kind_name(value) + ", expected struct " + std::string(record);
  }
}

const Json* StrictRecord::member(std::string_view key, bool required) {
  // Keeps the first error from being overwritten, and guards the null `object_` left behind by a
  // value that was not an object.
  if (!ok()) return nullptr;
  const auto found = object_->find(key);
  if (found == object_->end()) {
    if (required) error_ = "missing field `" + std::string(key) + "`";
    return nullptr;
  }
  return &*found;
}

void StrictRecord::refuse(std::string_view key, std::string_view expected) {
  if (!ok()) return;
  // at() throws on an absent key, so refuse() may only be called for a key that member() has
  // found.
  const Json* value = &object_->at(std::string(key));
  error_ = "invalid type for `" + std::string(key) + "`: " + json_kind_name(*value) + ", expected " +
           std::string(expected);
}

void StrictRecord::text(std::string_view key, std::string& out) {
  const Json* value = member(key, true);
  if (value == nullptr) return;
  if (!value->is_string()) return refuse(key, "a string");
  out = value->get<std::string>();
}

void StrictRecord::integer(std::string_view key, int64_t& out) {
  const Json* value = member(key, true);
  if (value == nullptr) return;
  const std::optional<int64_t> number = strict_integer(*value);
  if (!number) return refuse(key, "i64");
  out = *number;
}

void StrictRecord::boolean(std::string_view key, bool& out) {
  const Json* value = member(key, true);
  if (value == nullptr) return;
  if (!value->is_boolean()) return refuse(key, "a boolean");
  out = value->get<bool>();
}

void StrictRecord::any(std::string_view key, Json& out) {
  const Json* value = member(key, true);
  if (value != nullptr) out = *value;
}

void StrictRecord::optional_text(std::string_view key, std::optional<std::string>& out) {
  const Json* value = member(key, false);
  // Absent and null both leave `out` as the caller passed it; it is not reset.
  if (value == nullptr || value->is_null()) return;
  if (!value->is_string()) return refuse(key, "a string");
  out = value->get<std::string>();
}

void StrictRecord::optional_integer(std::string_view key, std::optional<int64_t>& out) {
  const Json* value = member(key, false);
  if (value == nullptr || value->is_null()) return;
  const std::optional<int64_t> number = strict_integer(*value);
  if (!number) return refuse(key, "i64");
  out = number;
}

void StrictRecord::text_or_empty(std::string_view key, std::string& out) {
  // Cleared before the lookup, so `out` is empty even when an earlier refusal makes member() give
  // nothing.
  out.clear();
  const Json* value = member(key, false);
  if (value == nullptr) return;
  if (!value->is_string()) return refuse(key, "a string");
  out = value->get<std::string>();
}

void StrictRecord::integer_or_zero(std::string_view key, int64_t& out) {
  out = 0;
  const Json* value = member(key, false);
  if (value == nullptr) return;
  const std::optional<int64_t> number = strict_integer(*value);
  if (!number) return refuse(key, "i64");
  out = *number;
}

}  // namespace pos
