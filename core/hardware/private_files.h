#pragma once
// Files that only the till's own user may read or replace, kept out of shared folders where
// another local user could plant a link under the name the till writes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pos {

// <$XDG_RUNTIME_DIR>/quorvel when that variable names an existing absolute folder, else
// <app_data_dir>/runtime. Created with mode 0700 when missing; an existing one must be a real
// folder (not a link) owned by this user, and is narrowed to 0700.
Result<std::filesystem::path> private_runtime_dir(
    const std::optional<std::filesystem::path>& app_data_dir);

// Writes `content` to <dir>/<name> as a new 0600 file (created exclusively, no link followed)
// renamed over the previous one, so a link planted under `name` is replaced, never followed.
// `dir` must come from private_runtime_dir. Returns the file's full path.
Result<std::filesystem::path> replace_private_file(const std::filesystem::path& dir,
                                                   std::string_view name,
                                                   std::string_view content);

}  // namespace pos
