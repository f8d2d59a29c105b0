/*
 * Decides whether a command called from the page may run, given its name, the calling window and
 * the page's origin. The plugin commands are listed by group, then sorted at compile time into a
 * table that pairs each one with its grant. The check refuses a foreign origin first, lets the
 * main window call commands without the plugin prefix, and looks the rest up by binary search. A
 * plugin command missing from the table is refused, so granting one means adding its key to the
 * list.
 */
#include "desktop/app_config/page_commands.h"

#include <algorithm>
#include <array>

namespace pos::app_config {
namespace {

// Shared by every table entry, so a listed plugin command is still refused when another window
// calls it.
constexpr CommandGrant kMain{kMainWindowLabel};

// Grouped as the grants add them: the core default sets (app, event, image, menu, path, resources,
// tray, webview and the read-only window commands), the window commands granted one by one, and the
// process and receipt-printer commands. Not here, so refused: every fs, shell and updater command,
// process exit, the printer's ping, and window commands such as set_title or show.
constexpr std::array<std::string_view, 110> kKeys = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|webshell_version",
    "plugin:app|version",

    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",

    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",

    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",

    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",

    "plugin:resources|close",

    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",

    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",

    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",

    "plugin:window|center", "plugin:window|close", "plugin:window|destroy", "plugin:window|maximize",
    "plugin:window|minimize", "plugin:window|set_focus", "plugin:window|set_fullscreen",
    "plugin:window|set_min_size", "plugin:window|set_position", "plugin:window|set_size",
    "plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:window|unmaximize",

    "plugin:process|restart",

    "plugin:thermal-printer|check_thermal_printer", "plugin:thermal-printer|list_thermal_printers",
    "plugin:thermal-printer|print_thermal_printer",
    "plugin:thermal-printer|test_thermal_printer",
};

// Sorting a copy here lets the list above keep its readable groups while lower_bound gets the byte
// order it needs. The size comes from the list's declared count, which must change with each key
// added or removed: too many keys do not compile, and too few leave empty ones in the table.
constexpr std::array<AllowedCommand, kKeys.size()> kAllowed = [] {
  std::array<std::string_view, kKeys.size()> keys = kKeys;
  std::sort(keys.begin(), keys.end());
  std::array<AllowedCommand, kKeys.size()> table{};
  for (size_t i = 0; i < keys.size(); ++i) table[i] = AllowedCommand{keys[i], kMain};
  return table;
}();

// Comparing neighbours is enough to find duplicates because the table is sorted by now.
static_assert(std::adjacent_find(kAllowed.begin(), kAllowed.end(),
                                 [](const AllowedCommand& a, const AllowedCommand& b) { return a.key == b.key; }) ==
                  kAllowed.end(),
              "each command key is listed once");

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// The span refers to a compile-time constant, so it stays valid for the whole run.
std::span<const AllowedCommand> allowed_page_commands() { return kAllowed; }

bool check_page_command(std::string_view name, std::string_view window_label, std::string_view origin) {
  if (origin != kAppOrigin) return false;
  // Names without the prefix are not in the table, so only the window is checked. A true result
  // does not mean that such a command exists.
  if (!name.starts_with(kPluginPrefix)) return window_label == kMainWindowLabel;
  // The search must order keys as the sort did, by plain string comparison. It returns the first
  // key not below the name, which may be a different command: the unlisted
  // "plugin:window|set_title" lands on "plugin:window|start_dragging".
  auto it = std::lower_bound(kAllowed.begin(), kAllowed.end(), name,
                             [](const AllowedCommand& entry, std::string_view key) { return entry.key < key; });
  // The end test comes first because a name above the last key, such as
  // "plugin:window|unminimize", leaves no entry to read. The equality test then refuses a mere
  // neighbour.
  return it != kAllowed.end() && it->key == name && it->grant.window == window_label;
}

}  // namespace pos::app_config
