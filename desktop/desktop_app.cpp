#include "desktop/desktop_app.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/local_api_server.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/startup_settling.h"
#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "core/embedded_env/embedded_env.h"
#include "core/hardware/thermal_printer/thermal_printer.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/schema_bundles.h"
#include "desktop/app_config/context_thread.h"
#include "desktop/app_config/updater_settings.h"
#include "desktop/desktop_setup.h"
#include "desktop/drawer_pulse_guard.h"
#include "desktop/fbr_retry_ticker.h"
#include "desktop/shell_config.h"
#include "desktop/till_routes.h"
#include "desktop/webshell/window_plugin.h"
#include "embedded/startup_script.h"
#include "platform/app_paths.h"

namespace pos {
namespace {

using webshell::CommandKind;
using webshell::PageLoadEvent;
using webshell::Plugin;
using webshell::ShellHost;

// The server's own lines go to the application log and, for whoever started the till from a
// terminal (and the tests that read the port announcement), to standard output.
void log_to_app_and_console(const std::string& line) {
  log_app_message(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string startup_script() {
  for (const EmbeddedFile& file : embedded::startup_script_files()) {
    if (file.path == "startup-script.js") return std::string(file.bytes);
  }
  return {};
}

// The receipt-printer plug-in over the shell's own hardware handle, so a print job takes the same
// print server, serial ports, sleeps and error sink as the hardware commands. Every command blocks
// on devices or the network: all run on the blocking pool.
Plugin thermal_printer_plugin(const HardwareHandle& hardware) {
  Plugin plugin{std::string(thermal_printer::kPluginName), {}};
  thermal_printer::PrinterDevices devices;
  devices.hardware = hardware;
  for (const thermal_printer::PluginCommand& command : thermal_printer::plugin_commands()) {
    plugin.commands.push_back({std::string(command.name), CommandKind::async,
                               [devices, run = command.run, name = command.name](
                                   const webshell::PluginCall& call) -> Result<Json> {
                                 // A job's drawer pulse asks the drawer key, as the drawer does.
                                 Result<Json> args = guarded_printer_args(name, call.args);
                                 if (!args) return args.error();
                                 Result<Json> printed = run(devices, *args);
                                 if (!printed) release_drawer_pulse(printed_order_id(*args));
                                 return printed;
                               }});
  }
  return plugin;
}

void log_page_load(const PageLoadEvent& event) {
  write_app_log(std::string("[native] page-load event=") +
                (event.kind == PageLoadEvent::Kind::started ? "Started" : "Finished") + " url=" + event.url);
}

int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t written = write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

// Takes SIGINT or SIGTERM and ends the event loop. Blocking the two in main is not enough: the
// web engine's libraries start threads that need not keep that mask, and the kernel hands a
// process signal to any thread that does not block it. So a handler catches it wherever it lands
// and wakes the stop thread through a pipe; the stop thread unblocks both, so a signal never stays
// pending. The thread is detached: once the loop has ended for another reason it only learns there
// is nothing to stop.
class StopSignals {
 public:
  explicit StopSignals(ShellHost& host) {
    state_->host = &host;
    if (pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::thread([state = state_] {
      sigset_t signals;
      sigemptyset(&signals);
      sigaddset(&signals, SIGINT);
      sigaddset(&signals, SIGTERM);
      pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
      unsigned char byte = 0;
      while (read(g_stop_pipe[0], &byte, 1) != 1) {
      }
      std::lock_guard lock(state->mutex);
      state->signal = byte;
      if (state->host) state->host->quit();
    }).detach();
  }
  ~StopSignals() { release(); }

  // Forgets the host; returns the signal that ended the loop, 0 when none did.
  int release() {
    std::lock_guard lock(state_->mutex);
    state_->host = nullptr;
    return state_->signal;
  }

 private:
  struct State {
    std::mutex mutex;
    ShellHost* host = nullptr;
    int signal = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

Status build_desktop_app(ShellHost& host, const CommandBridge& bridge) {
  host.append_startup_script(startup_script());
  // The page can call nothing of shell, fs or updater; they are registered for their place in
  // the shell's plug-in order.
  if (Status added = host.register_plugin(Plugin{"shell", {}}); !added) return added;
  if (Status added = host.register_plugin(Plugin{"fs", {}}); !added) return fail("valid plugin: " + added.error().message);
  if (Status added = host.register_plugin(webshell::process_plugin()); !added) return added;
  if (app_config::updates_enabled(app_config::kUpdatePublicKey)) {
    if (Status added = host.register_plugin(Plugin{"updater", {}}); !added) return added;
  }
  if (Status added = host.register_plugin(thermal_printer_plugin(bridge.hardware)); !added) return added;
  host.set_page_load_handler(log_page_load);
  host.set_command_handler([&bridge](const webshell::CommandCall& call) { return desktop_invoke_handler(bridge, call); });
  return {};
}

Status start_local_services(uint16_t port) {
  load_embedded_env(kBuiltinEnvText);
  set_schema_bundle(schema_bundle_for_industry(active_industry_code()));
  int64_t code = active_industry_code();
  const int64_t industry = code == kIndustryUnset ? 1 : code;
  SaleServices sale = till_sale_services();
  std::shared_ptr<const SyncRuntime> sync = till_sync_runtime();
  // The workers that start with the till leave the store to its first requests (the sign-in, the
  // first page) until they are answered or three seconds have passed.
  arm_startup_settling(StartupSettling{});
  if (Status started = start_local_api(port, industry, registered_route_prefixes(), log_to_app_and_console,
                                       dispatch_through(make_till_dispatcher()), server_limits_from_settings(), sale,
                                       sync);
      !started) {
    return started;
  }
  // Unfiled fiscal invoices are retried from start-up on, signed in or not; the ticker shares the
  // server's sync runtime, so its flags pace the retries of every caller.
  Result<std::filesystem::path> scope = industry_scope_dir(industry);
  if (!scope.ok()) return {};  // the server has just resolved it; without it there is no store to retry from
  ApiState retry_state;
  retry_state.data_dir = std::move(*scope);
  retry_state.industry_code = static_cast<uint8_t>(industry);
  retry_state.sale = std::move(sale);
  retry_state.sync = std::move(sync);
  if (Status ticking = start_fbr_retry_ticker(std::move(retry_state)); !ticking) {
    write_app_log("[native] fiscal retry ticker not started: " + ticking.error().message);
  }
  return {};
}

int run(const RunOptions& options) {
  app_config::Context context = app_config::create_app_context_or_exit();
  std::filesystem::path app_data_dir = platform::application_data_dir().value_or(std::filesystem::path());
  webshell::ShellConfig config = shell_config_from_context(context, app_data_dir);
  config.automation = options.automation;
  config.argv = options.argv;

  // The window library (GTK, WebKitGTK and what they pull in) is loaded only to show a window.
  std::unique_ptr<ShellHost> host;
  std::string no_window_reason = "--headless";
  if (!options.headless) {
    no_window_reason = "no display";
    if (webshell::display_named()) {
      Result<const webshell::WindowPlugin*> window =
          webshell::load_window_plugin(webshell::window_plugin_beside_executable());
      if (!window) {
        no_window_reason = window.error().message;
      } else if ((*window)->display_available()) {
        if (auto made = (*window)->make_host(config)) host = std::move(*made);
      }
    }
  }
  if (!host) {
    host = webshell::make_headless_host(config);
    write_app_log("[native] no window: serving the local API only (" + no_window_reason + ")");
  }

  CommandBridge bridge;
  bridge.spawn_blocking = [&host](std::function<void()> task) { host->spawn_blocking(std::move(task)); };
  bridge.hardware = make_system_hardware_handle(host->window_host());
  if (Status built = build_desktop_app(*host, bridge); !built) {
    std::fprintf(stderr, "error while building Quorvel POS desktop Native: %s\n", built.error().message.c_str());
    return 1;
  }
  const uint16_t port = options.port;
  host->set_setup_hook([port, windows = host->window_host()](ShellHost&) {
    return desktop_setup_hook(port, start_local_services, windows);
  });

  StopSignals stop(*host);
  Status ran = host->run();
  const int signal_number = stop.release();
  stop_local_api();
  // Workers get a bounded chance to finish their current step; a stuck one does not hold the exit.
  shutdown_background_threads(std::chrono::seconds(4));
  // One still running past that budget must not write on a connection the exit closes.
  close_store_connections_for_exit();
  if (!ran) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ran.error().message.c_str());
    return 1;
  }
  const char* reason = signal_number == SIGINT    ? "SIGINT"
                       : signal_number == SIGTERM ? "SIGTERM"
                       : host->restart_requested() ? "restart"
                                                   : "window close";
  log_to_app_and_console(std::string("[native-api] stopped on ") + reason);
  if (host->restart_requested()) {
    std::vector<std::string> argv = config.argv;
    host.reset();
    Status relaunched = webshell::exec_same_executable(argv);
    std::fprintf(stderr, "pos: restart failed: %s\n", relaunched.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace pos
