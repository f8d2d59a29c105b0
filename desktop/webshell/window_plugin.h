#pragma once
// The GTK 3 + WebKitGTK window as a plug-in library. GTK, WebKitGTK and what they pull in (some
// hundred and fifty libraries, ICU among them) cost a till that serves the local API alone a good
// part of its start, so the window lives in a library of its own (kWindowPluginFile), built beside
// the executable and opened only when a window is to be shown.
//
// The library links GTK and WebKitGTK alone: the shell code it builds on (the host core, the bridge
// scripts, the file log) is the loading executable's own, which exports it (cmake/webshell.cmake).
// So an executable loads only the library of its own build and release.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "desktop/webshell/shell_config.h"
#include "desktop/webshell/shell_host.h"

namespace pos::webshell {

inline constexpr const char* kWindowPluginFile = "libpos_window.so";
// The library's two C entry points: the release it was built for, then its table.
inline constexpr const char* kWindowPluginVersionEntry = "pos_window_plugin_version";
inline constexpr const char* kWindowPluginEntry = "pos_window_plugin";

struct OpenWindow {
  std::string label;
  std::string url;
};

// What the library offers; its functions run on the thread that shows the window.
struct WindowPlugin {
  // Whether a GTK window can be shown (a display is named and answers).
  bool (*display_available)();
  // The GTK host. Fails when GTK cannot start (no display).
  Result<std::unique_ptr<ShellHost>> (*make_host)(ShellConfig config);
  // The open windows of a GTK host (the main one, the till's, the page's viewers); on the main
  // thread only. Empty for any other host.
  std::vector<OpenWindow> (*open_windows)(ShellHost& host);
};

// Whether DISPLAY or WAYLAND_DISPLAY names a display; without one no window is tried, so the
// library is never loaded.
bool display_named();

// kWindowPluginFile in the running executable's folder; empty when that folder is unknown.
std::filesystem::path window_plugin_beside_executable();

// Opens the library at `file` (an absolute path) with every symbol bound at once and checks that
// it was built for this release. Opened libraries stay loaded for the life of the process (the hosts they make run
// their code to the end); a second call for the same file answers the same table.
Result<const WindowPlugin*> load_window_plugin(const std::filesystem::path& file);

}  // namespace pos::webshell
