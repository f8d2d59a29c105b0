#pragma once
// What the shell is given to run: the application's identity, its main window, the page it serves
// and the rule that says which page commands are allowed. Plain data and functions, free of GTK,
// so the executable builds it from its own configuration.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pos::webshell {

// The page's scheme and origin. WebKitGTK cannot serve http://webshell.localhost from a scheme
// handler, so the page lives at webshell://localhost/, which the local API also admits.
inline constexpr std::string_view kPageScheme = "webshell";
inline constexpr std::string_view kPageOrigin = "webshell://localhost";
inline constexpr std::string_view kMainLabel = "main";
// The event the shell raises on every size change of a window.
inline constexpr std::string_view kResizeEvent = "webshell://resize";

struct ServedPage {
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // sent with HTML pages
};

struct MainWindowSettings {
  std::string label{kMainLabel};
  std::string title;
  int width = 800, height = 600;  // logical pixels, the inner size
  std::optional<int> min_width, min_height;
  bool center = true;
  bool decorations = true;
  bool resizable = true;
  std::array<uint8_t, 4> background{255, 255, 255, 255};  // RGBA, shown until the page paints
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  MainWindowSettings main_window;
  // The icon of every window that names none: `icon_side` × `icon_side` pixels, RGBA order.
  std::vector<uint8_t> icon_rgba;
  int icon_side = 0;
  // Answers a path of the page's origin ("/", "/assets/app.js", ...).
  std::function<Result<ServedPage>(std::string_view path)> serve_page;
  // Whether the page in `window_label` at `origin` may call `command`.
  std::function<bool(std::string_view command, std::string_view window_label, std::string_view origin)>
      check_command;
  // The application data directory; the web view keeps its local storage and caches in its
  // "webview" folder (mode 0700).
  std::filesystem::path app_data_dir;
  // Lets WebKitWebDriver drive the main view. For tests only; never on without being asked.
  bool automation = false;
  // Where prints go with nobody at the print dialog: the host accepts the dialog for the file
  // printer, which writes print-<n>.pdf files in this folder. A host option of the window tests
  // only; the till never sets it, so its prints always wait for the user at the system's dialog.
  std::filesystem::path print_sink;
  // The process's arguments, for a restart (argv[0] included).
  std::vector<std::string> argv;
};

// The folder under the application data directory that holds the web view's data.
inline std::filesystem::path webview_data_dir(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "webview";
}

}  // namespace pos::webshell
