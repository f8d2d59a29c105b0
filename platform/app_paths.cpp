/*
 * Works out the till's folders from environment variables and /proc, creating none of them. A
 * variable set to an empty string counts as unset throughout.
 */
#include "platform/app_paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace pos::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_fallback) {
  // A relative value is passed over in favour of HOME. XDG_DATA_HOME=/srv/d gives /srv/d/quorvel;
  // with only HOME=/home/u it is /home/u/.local/share/quorvel.
  if (auto dir = env_path(variable); dir && dir->is_absolute()) return *dir / kAppIdentifier;
  if (auto home = env_path("HOME")) return *home / home_fallback / kAppIdentifier;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> application_data_dir() {
  // Used exactly as given, without the identifier appended.
  if (auto dir = env_path("POS_APP_DATA_DIR")) return dir;
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> application_config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Failure is reported as an empty path, which callers must test for; resource_dir() then falls
  // back to the current directory.
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path resource_dir() {
  auto exe = executable_path();
  if (exe.empty()) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

}  // namespace pos::platform
