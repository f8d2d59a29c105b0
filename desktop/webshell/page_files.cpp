#include "desktop/webshell/page_files.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include "desktop/webshell/bridge_script.h"
#include "desktop/webshell/shell_config.h"

namespace pos::webshell {

std::string download_file_name(std::string_view suggested) {
  size_t cut = suggested.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string name;
  for (char c : last) {
    // A control character in a file name only confuses whoever lists the folder.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_file_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  // The extension starts at the last dot that is not the first character (".bashrc" has none).
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::filesystem::path download_folder(const char* xdg_download_dir, const std::filesystem::path& home) {
  if (xdg_download_dir && *xdg_download_dir) {
    std::filesystem::path configured(xdg_download_dir);
    if (configured.is_absolute()) return configured;
  }
  return home / "Downloads";
}

Result<std::filesystem::path> move_without_overwrite(const std::filesystem::path& from,
                                                     const std::filesystem::path& folder, std::string_view name) {
  std::string safe = download_file_name(name);
  for (int n = 0; n < 10000; ++n) {
    std::filesystem::path target = folder / numbered_file_name(safe, n);
    // RENAME_NOREPLACE decides "taken" and the move in one step, so a file that appears between a
    // check and the move is never replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return fail("cannot move the download to " + target.string() + ": " + std::strerror(errno));
  }
  return fail("no free name for " + safe + " in " + folder.string());
}

bool is_page_blob_url(std::string_view url) {
  constexpr std::string_view blob = "blob:";
  if (url.substr(0, blob.size()) != blob) return false;
  std::string_view inner = url.substr(blob.size());
  // The blob's origin is followed by "/<uuid>"; the origin alone or a bare "blob:" is no blob of the page.
  return origin_of(inner) == kPageOrigin && inner.size() > kPageOrigin.size() + 1 &&
         inner.substr(0, kPageOrigin.size()) == kPageOrigin && inner[kPageOrigin.size()] == '/';
}

}  // namespace pos::webshell
