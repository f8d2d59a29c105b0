#pragma once
// The till's process entry: the application context, the shell (a window, or the local API alone
// without one), its plug-ins, start-up script, page-load log and command bridge, the setup hook,
// and an orderly stop.
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/command_bridge.h"
#include "desktop/desktop_setup.h"
#include "desktop/webshell/shell_host.h"

namespace pos {

struct RunOptions {
  uint16_t port = kDefaultLocalApiPort;
  bool headless = false;    // no window even with a display
  bool automation = false;  // lets WebKitWebDriver drive the window; tests only
  std::vector<std::string> argv;
};

// Configures `host` before it runs: the start-up script after the bridge script, the plug-ins in
// order (shell, fs, process, updater when updates are on, thermal-printer), the page-load log and
// the application commands. `bridge` must outlive the host.
Status build_desktop_app(webshell::ShellHost& host, const CommandBridge& bridge);

// Loads the embedded environment, hands the store the schema bundle of active_industry_code and
// starts the local API on `port`.
Status start_local_services(uint16_t port);

// Runs the till until SIGINT, SIGTERM or the main window closes; the process's exit code.
// SIGINT and SIGTERM must be blocked in every thread before this is called.
int run(const RunOptions& options);

}  // namespace pos
