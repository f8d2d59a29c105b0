#pragma once
// Text taken from outside (paths, stored values) turned into valid UTF-8 for keys, logs and JSON.
#include <filesystem>
#include <string>
#include <string_view>

namespace pos {

// Every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string lossy_path_text(const std::filesystem::path& path);

}  // namespace pos
