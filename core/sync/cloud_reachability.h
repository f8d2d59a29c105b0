#pragma once
// What other code may know of the cloud without asking it: the verdict of the last recorded health
// check ("sync.lastHealth").
#include <filesystem>

namespace pos {

// True only when the last recorded check found the cloud unreachable (`cloudReachable` is the
// boolean false); no document, a failed read or any other shape answers false. Read-only.
bool cloud_known_unreachable(const std::filesystem::path& scope_dir);

}  // namespace pos
