#include "desktop/webshell/window_plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/app_paths.h"

namespace pos::webshell {
namespace {

std::string last_dl_error() {
  const char* error = ::dlerror();
  return error ? error : "unknown error";
}

bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool display_named() { return named("DISPLAY") || named("WAYLAND_DISPLAY"); }

std::filesystem::path window_plugin_beside_executable() {
  std::filesystem::path executable = platform::executable_path();
  return executable.empty() ? std::filesystem::path() : executable.parent_path() / kWindowPluginFile;
}

Result<const WindowPlugin*> load_window_plugin(const std::filesystem::path& file) {
  // One load at a time, so a second caller finds the first one's table.
  static std::mutex mutex;
  static std::map<std::filesystem::path, const WindowPlugin*> opened;
  std::lock_guard lock(mutex);
  if (auto found = opened.find(file); found != opened.end()) return found->second;

  // Only a whole path: a bare name would be searched for along the library path, a relative one
  // found from whatever folder the till was started in.
  if (file.empty()) return fail("the window library cannot be loaded: the executable's folder is unknown");
  if (!file.is_absolute()) {
    return fail("the window library cannot be loaded: " + file.string() + " is not a whole path");
  }
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail("the window library cannot be loaded: " + last_dl_error());
  // A library of another release lays out the shell's types its own way: ask its release before
  // touching anything else of it. It stays loaded either way; closing a library that GTK has
  // started threads from is not safe.
  using VersionEntry = const char* (*)();
  auto version = reinterpret_cast<VersionEntry>(::dlsym(library, kWindowPluginVersionEntry));
  if (!version) return fail("the window library " + file.string() + " is not a window plug-in: " + last_dl_error());
  if (const std::string built_for = version(); built_for != POS_APP_VERSION) {
    return fail("the window library " + file.string() + " is of release " + built_for + ", the till of " +
                POS_APP_VERSION);
  }
  using TableEntry = const WindowPlugin* (*)();
  auto table = reinterpret_cast<TableEntry>(::dlsym(library, kWindowPluginEntry));
  if (!table) return fail("the window library " + file.string() + " is not a window plug-in: " + last_dl_error());
  const WindowPlugin* plugin = table();
  opened.emplace(file, plugin);
  return plugin;
}

}  // namespace pos::webshell
