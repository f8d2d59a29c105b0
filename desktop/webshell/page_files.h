#pragma once
// The file side of the page's downloads and viewer windows, free of GTK: the name a download is
// saved under, the folder it goes to, and the move into that folder that never overwrites.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pos::webshell {

// The page's suggested name reduced to something that stays inside the download folder: its last
// path component ('/' and '\' both separate), with "", "." and ".." becoming "download".
std::string download_file_name(std::string_view suggested);

// "name (n).ext" as browsers number a taken name; n == 0 gives the name itself.
std::string numbered_file_name(std::string_view name, int n);

// The XDG download folder when one is configured and absolute, else <home>/Downloads.
std::filesystem::path download_folder(const char* xdg_download_dir, const std::filesystem::path& home);

// Moves `from` into `folder` as `name`, or as "name (1)", "name (2)" … when taken; never replaces
// a file, also one that appears meanwhile. Answers the path it took.
Result<std::filesystem::path> move_without_overwrite(const std::filesystem::path& from,
                                                     const std::filesystem::path& folder, std::string_view name);

// Whether `url` is a blob: URL minted by the page's own origin (the receipt PDF's "Open").
bool is_page_blob_url(std::string_view url);

}  // namespace pos::webshell
