#pragma once
// A text that may be missing, as a JSON value.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace pos {

// The text, or null where there is none.
inline Json text_or_null(std::optional<std::string_view> text) {
  return text ? Json(std::string(*text)) : Json(nullptr);
}

}  // namespace pos
