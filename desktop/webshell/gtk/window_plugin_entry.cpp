// The window library's C entry points, which the loader finds by name (window_plugin.h).
#include "desktop/webshell/gtk/gtk_host.h"

extern "C" __attribute__((visibility("default"))) const char* pos_window_plugin_version() { return POS_APP_VERSION; }

extern "C" __attribute__((visibility("default"))) const pos::webshell::WindowPlugin* pos_window_plugin() {
  static const pos::webshell::WindowPlugin table{pos::webshell::display_available, pos::webshell::make_gtk_host,
                                                 pos::webshell::open_windows};
  return &table;
}
