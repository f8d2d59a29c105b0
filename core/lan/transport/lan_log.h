#pragma once
// The LAN's log lines, and the form in which text from outside (a peer, the cloud, a library)
// goes into one.
#include <filesystem>
#include <string>
#include <string_view>

namespace pos {

// An INFO line with target "lan" under the store scope's logs folder.
void log_lan_info(const std::filesystem::path& scope, std::string_view message);

// `text` as one bounded line: valid UTF-8, control characters written as \n, \r, \t or \u00xx,
// and at most 500 characters followed by "… (+N chars)" when longer.
std::string lan_outside_text(std::string_view text);

}  // namespace pos
