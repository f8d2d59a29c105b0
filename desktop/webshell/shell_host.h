#pragma once
// The web-view shell the executable drives: a GTK 3 + WebKitGTK window showing the embedded page,
// or, without a display, a headless host that serves the same commands to in-process callers.
//
// Use: make a host, register the plug-ins in order, set the application command handler, append
// the start-up script, set the page-load handler and the setup hook, then run(). run() creates the
// main window (GTK host), runs the setup hook as the first step of the event loop, and serves until
// quit() or until window "main" closes. The page's calls wait for the hook: both run on the main
// thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/hardware/window_host.h"
#include "desktop/webshell/commands.h"
#include "desktop/webshell/shell_config.h"

namespace pos::webshell {

struct PageLoadEvent {
  enum class Kind { started, finished };
  Kind kind = Kind::started;
  std::string window_label;
  std::string url;
};
using PageLoadHandler = std::function<void(const PageLoadEvent& event)>;

// Runs once on the main thread before anything else the loop handles; an error ends run() with it.
using SetupHook = std::function<Status(class ShellHost& host)>;

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // ---- before run() ----
  // Plug-ins keep their registration order; a second plug-in of the same name is refused.
  virtual Status register_plugin(Plugin plugin) = 0;
  virtual void set_command_handler(AppCommandHandler handler) = 0;
  // Runs in the main window's top frame at document start, after the bridge script and after the
  // scripts appended before it.
  virtual void append_startup_script(std::string script) = 0;
  virtual void set_page_load_handler(PageLoadHandler handler) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;

  // Runs the event loop on the calling thread until quit() or until window "main" closes. Fails
  // when the window cannot be made or with the setup hook's error.
  virtual Status run() = 0;
  // Ends the event loop; from any thread, also before run() (which then returns at once after the
  // setup hook).
  virtual void quit() = 0;

  // ---- while running, from any thread ----
  // Blocking work on the shell's bounded pool.
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // Work for the main thread; dropped once the loop has ended.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Raises `event` with `payload` to every page listener of it (none in the headless host).
  virtual void emit(std::string event, Json payload) = 0;
  // A call from inside the process, as if made by the page of window "main" at the page's origin.
  // `done` runs once, on the thread that replies.
  virtual void invoke(std::string command, Json args, std::function<void(Result<Json>)> done) = 0;
  // The windows the till opens beside the main one; null without a window system.
  virtual WindowHost* window_host() = 0;

  // Asks for the executable to run again once the loop has ended; ends the loop.
  virtual void request_restart() = 0;
  virtual bool restart_requested() const = 0;
  virtual const ShellConfig& config() const = 0;
};

// The GTK host is in desktop/webshell/gtk/gtk_shell.h (only executables that open a window link it).
// The host without a window: no page, the setup hook, then commands for in-process callers.
std::unique_ptr<ShellHost> make_headless_host(ShellConfig config);

// The "process" plug-in: `restart` asks the host to run the executable again once its loop has
// ended. The executable registers it among its own plug-ins.
Plugin process_plugin();

// Replaces this process with a new run of the same executable and `argv` (argv[0] included).
// Returns only when that fails.
Status exec_same_executable(const std::vector<std::string>& argv);

}  // namespace pos::webshell
