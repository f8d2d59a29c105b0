#pragma once
// Reads one fixed record of the cloud's answers or of the sync documents by strict rules: keys
// exact, unlisted keys ignored, an integer only a JSON integer in the signed 64-bit range (never
// a float such as 12.0 or 1e1), texts only strings. The first refusal is kept and fails the record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// A JSON integer that fits a signed 64-bit number, or none.
std::optional<int64_t> strict_integer(const Json& value);

class StrictRecord {
 public:
  // `record` is the record's name; a value that is not an object is refused as a whole.
  StrictRecord(const Json& value, std::string_view record);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Required: present and not null.
  void text(std::string_view key, std::string& out);
  void integer(std::string_view key, int64_t& out);
  void boolean(std::string_view key, bool& out);
  void any(std::string_view key, Json& out);  // null is a value
  // Optional: absent or null gives none.
  void optional_text(std::string_view key, std::optional<std::string>& out);
  void optional_integer(std::string_view key, std::optional<int64_t>& out);
  // Empty text or 0 when absent; null refused.
  void text_or_empty(std::string_view key, std::string& out);
  void integer_or_zero(std::string_view key, int64_t& out);

  // An array of records; `required` refuses an absent key, otherwise it gives an empty list.
  template <typename T, typename Reader>
  void records(std::string_view key, std::vector<T>& out, bool required, Reader read) {
    const Json* value = member(key, required);
    if (value == nullptr) return;
    if (!value->is_array()) return refuse(key, "a sequence");
    for (const Json& element : *value) {
      Result<T> item = read(element);
      if (!item.ok()) {
        if (ok()) error_ = item.error().message;
        return;
      }
      out.push_back(std::move(item).value());
    }
  }

  // The value of `key` when present; refuses a missing required key. Null counts as present.
  const Json* member(std::string_view key, bool required);
  void refuse(std::string_view key, std::string_view expected);

  // The record, or the first refusal as the error.
  template <typename T>
  Result<T> finish(T record) const {
    if (!ok()) return fail(error_);
    return record;
  }

 private:
  const Json* object_ = nullptr;
  std::string error_;
};

}  // namespace pos
