#pragma once
// What the GTK host and the headless host share: the plug-in registry, the application command
// handler, the dispatch of one call with its permission check, the main-thread queue, the blocking
// pool and the page's event listeners. Internal to the shell.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/blocking_pool.h"
#include "desktop/webshell/event_hub.h"
#include "desktop/webshell/main_queue.h"
#include "desktop/webshell/shell_host.h"

namespace pos::webshell {

class HostCore : public ShellHost {
 public:
  explicit HostCore(ShellConfig config);
  ~HostCore() override;

  Status register_plugin(Plugin plugin) override;
  void set_command_handler(AppCommandHandler handler) override;
  void append_startup_script(std::string script) override;
  void set_page_load_handler(PageLoadHandler handler) override;
  void set_setup_hook(SetupHook hook) override;

  void spawn_blocking(std::function<void()> task) override;
  void post_to_main(std::function<void()> task) override;
  void emit(std::string event, Json payload) override;
  void invoke(std::string command, Json args, std::function<void(Result<Json>)> done) override;
  void request_restart() override;
  bool restart_requested() const override;
  const ShellConfig& config() const override;

  // One call of a page (or of an in-process caller), on the main thread: the permission check with
  // the caller's window and origin, then the plug-in command or the application handler. Exactly
  // one reply reaches `call.reply`.
  void dispatch(CommandCall call, std::string_view origin);
  // Raises `event` to the listeners of window `target`, or of every window; from any thread.
  void raise(std::string event, Json payload, std::optional<std::string> target);

  static std::string not_allowed(std::string_view command);
  static std::string not_found(std::string_view command);
  static std::string not_supported(std::string_view command);

 protected:
  // Delivers one event to the page of `window_label` through its callback id.
  virtual void deliver_event(const EventListener& listener, const Json& message) = 0;
  // Runs the setup hook; the caller ends the loop on its error.
  Status run_setup_hook();
  // Stops the main queue and the pool; the hosts call it when their loop has ended.
  void stop_serving();

  ShellConfig config_;
  MainQueue queue_;
  EventHub events_;
  std::vector<std::string> startup_scripts_;
  PageLoadHandler page_load_handler_;
  std::atomic<bool> quit_requested_{false};

 private:
  void run_plugin_command(const PluginCommand& command, CommandCall call);

  std::vector<Plugin> plugins_;
  AppCommandHandler handler_;
  SetupHook setup_hook_;
  std::unique_ptr<BlockingPool> pool_;
  std::atomic<bool> restart_{false};
};

}  // namespace pos::webshell
