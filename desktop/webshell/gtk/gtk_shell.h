#pragma once
// The GTK 3 + WebKitGTK form of the shell host. Only the executables that open a window link its
// library (pos_webshell_gtk); this header names no GTK type.
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "desktop/webshell/shell_host.h"

namespace pos::webshell {

// Whether a GTK window can be shown (a display is named and answers).
bool display_available();

// The GTK host. Fails when GTK cannot start (no display).
Result<std::unique_ptr<ShellHost>> make_gtk_host(ShellConfig config);

struct OpenWindow {
  std::string label;
  std::string url;
};
// The open windows of a GTK host (the main one, the till's, the page's viewers); on the main
// thread only. Empty for any other host.
std::vector<OpenWindow> open_windows(ShellHost& host);

}  // namespace pos::webshell
