#pragma once
// Large cloud request bodies travel gzip-compressed.
#include <optional>
#include <string>
#include <string_view>

namespace pos {

// Bodies of this many bytes or more are offered to gzip_request_body.
inline constexpr size_t kGzipBodyThreshold = 4096;

// A gzip stream at the fastest level (modification time 0, operating system 255); nothing when
// compression fails or does not make the body strictly shorter.
std::optional<std::string> gzip_request_body(std::string_view body);

}  // namespace pos
