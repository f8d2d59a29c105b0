/*
 * Parses JSON while a callback watches for repeated member names, and supplies the kind names used
 * in type errors. The parser alone would accept a duplicate silently.
 */
#include "core/cloud/unique_json.h"

#include <set>
#include <string>
#include <vector>

namespace pos {

std::string json_kind_name(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  // Must precede is_number, which is true for floats as well.
  if (value.is_number_float()) return "floating point";
  if (value.is_number()) return "integer";
  if (value.is_string()) return "string";
  if (value.is_array()) return "sequence";
  return "map";
}

Result<Json> parse_json_unique_members(std::string_view text) {
  // One set of names per object still open, innermost last, so {"a":{"a":1}} passes and
  // {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    // Parsing goes on after a duplicate, so a later syntax error is reported instead of it.
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch);
    if (repeated) return fail("duplicate field `" + *repeated + "`");
    return value;
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace pos
