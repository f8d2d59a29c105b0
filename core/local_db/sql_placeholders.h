#pragma once
// The numbered parameters of a statement built for a list of values.
#include <cstddef>
#include <string>

namespace pos {

// "?first,?first+1,..." with `count` numbered parameters, for an IN list or a VALUES row; empty
// for none.
inline std::string sql_placeholder_list(size_t count, size_t first = 1) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += '?' + std::to_string(first + i);
  }
  return out;
}

}  // namespace pos
