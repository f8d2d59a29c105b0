#pragma once
// Small files (markers, records, credentials) replaced whole: a reader sees the old content or the
// new, never a mix or an empty file, and after success the new content survives a power cut.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pos::platform {

// Writes `bytes` to a temporary file beside `path` with permissions `mode`, flushes it to disk,
// renames it over `path` and flushes the directory. The directory must exist. On failure `path`
// is untouched and the temporary file is gone.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                      std::filesystem::perms mode);

// Flushes the entries of `dir` (a rename, link or removal in it) to disk; best effort.
void sync_directory(const std::filesystem::path& dir);

}  // namespace pos::platform
