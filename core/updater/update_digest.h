#pragma once
// The digest the staged record keeps of its installer.
#include <string>
#include <string_view>

namespace pos {

// SHA-256 as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace pos
