/*
 * Turns the application context into the settings the web-view shell runs on. Names, window values
 * and icon pixels are copied once, when the shell is set up. The page loader instead holds a
 * reference to the context and looks up an asset on each request, and the command rule is handed
 * over as a callable.
 */
#include "desktop/shell_config.h"

#include <cmath>
#include <string>

namespace pos {
namespace {

static_assert(app_config::kAppOrigin == webshell::kPageOrigin, "the page command rule and the shell agree on the origin");

// Halves round away from zero, so 1023.5 becomes 1024 where a bare cast would cut it to 1023.
int whole(double logical) { return static_cast<int>(std::lround(logical)); }

webshell::MainWindowSettings main_window_settings(const app_config::WindowConfig& window) {
  webshell::MainWindowSettings settings;
  settings.label = window.label;
  settings.title = window.title;
  settings.width = whole(window.width);
  settings.height = whole(window.height);
  // Without a configured minimum the field keeps the default that MainWindowSettings gives it.
  if (window.min_width) settings.min_width = whole(*window.min_width);
  if (window.min_height) settings.min_height = whole(*window.min_height);
  settings.center = window.center;
  settings.decorations = window.decorations;
  settings.resizable = window.resizable;
  if (window.background_color) {
    const app_config::Rgba& color = *window.background_color;
    settings.background = {color.red, color.green, color.blue, color.alpha};
  }
  return settings;
}

}  // namespace

webshell::ShellConfig shell_config_from_context(const app_config::Context& context,
                                                const std::filesystem::path& app_data_dir) {
  webshell::ShellConfig config;
  config.product_name = context.product_name;
  config.version = context.version_text;
  config.identifier = context.identifier;
  for (const app_config::WindowConfig& window : context.windows) {
    // Windows with other labels are skipped. If two carry the main label the later one wins; if
    // none does, main_window stays as ShellConfig made it.
    if (window.label == app_config::kMainWindowLabel) config.main_window = main_window_settings(window);
  }
  config.icon_rgba.assign(context.default_window_icon.begin(), context.default_window_icon.end());
  config.icon_side = static_cast<int>(app_config::kDefaultIconSide);
  // Captures by reference, so a copy of this callable is still tied to the caller's context.
  config.serve_page = [&context](std::string_view path) -> Result<webshell::ServedPage> {
    Result<app_config::ServedAsset> served = app_config::serve_asset(context, path);
    if (!served) return std::move(served).error();
    return webshell::ServedPage{std::string(served->content_type), std::move(served->body),
                                std::move(served->content_security_policy)};
  };
  config.check_command = [](std::string_view command, std::string_view window_label, std::string_view origin) {
    return app_config::check_page_command(command, window_label, origin);
  };
  config.app_data_dir = app_data_dir;
  return config;
}

}  // namespace pos
