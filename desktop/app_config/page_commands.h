#pragma once
// Which commands the page may call through the command bridge. Shell and plug-in commands are
// named by their key, "plugin:" + plug-in + "|" + command; only the keys of one fixed table are
// granted, each to the window "main" at the application's own origin.
#include <span>
#include <string_view>

namespace pos::app_config {

inline constexpr std::string_view kMainWindowLabel = "main";
// The origin of a page served from the embedded assets in our shell.
inline constexpr std::string_view kAppOrigin = "webshell://localhost";

// Every grant admits only pages of the application's own assets; no remote address.
struct CommandGrant {
  std::string_view window;  // the window label the grant names
};

struct AllowedCommand {
  std::string_view key;
  CommandGrant grant;
};

// The 109 allowed plug-in command keys, sorted by key.
std::span<const AllowedCommand> allowed_page_commands();

// True when the page in `window_label` at `origin` may call `name`. A plug-in command needs a key of
// the table whose grant names the window, called from the application's origin. The application's
// own commands (no "plugin:" prefix) need no key but the same window and origin: they reach the
// printer and the store, so a receipt window or a foreign frame must not call them.
bool check_page_command(std::string_view name, std::string_view window_label, std::string_view origin);

}  // namespace pos::app_config
