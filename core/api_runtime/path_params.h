#pragma once
// Path parameters as handlers receive them: raw segments of the request path and their decoding.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

// Percent-decodes one path segment or query piece: "%" with two hex digits (either case) becomes
// that byte, any other "%" stays, "+" stays "+". When the decoded bytes are not valid UTF-8 the
// text comes back exactly as sent.
std::string decode_path_segment(std::string_view segment);
// The same decoding with the bytes left as they are, valid UTF-8 or not.
std::string percent_decode(std::string_view text);
// The same decoding, absent when the decoded bytes are not valid UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text);

// The segments of a raw path with every leading and trailing "/" removed; empty segments inside
// ("//") stay. The views point into `path`.
std::vector<std::string_view> split_path_segments(std::string_view path);

}  // namespace pos
