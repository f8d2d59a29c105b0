/*
 * Carries a call from a page or an in-process caller to the code that answers it. invoke() wraps
 * the call and posts it to the main queue; dispatch() then checks permission and picks a plug-in
 * command or the application handler. Events use the same queue on their way to deliver_event().
 * The plug-in list and the handlers have no lock, so they must be set before run().
 */
#include "desktop/webshell/host_core.h"

#include <chrono>
#include <exception>
#include <utility>

#include "desktop/webshell/builtin_plugins.h"

namespace pos::webshell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Enough for a few printers, a cloud call and an update download at once; more wait their turn.
constexpr size_t kBlockingThreads = 8;
constexpr std::chrono::seconds kBlockingKeepAlive{30};

}  // namespace

HostCore::HostCore(ShellConfig config)
    : config_(std::move(config)),
      pool_(std::make_unique<BlockingPool>(kBlockingThreads, kBlockingKeepAlive)) {
  // Reads the member, since the parameter has been moved from. These two take their names first,
  // so register_plugin() refuses a later plug-in that reuses one.
  plugins_.push_back(app_plugin(config_));
  plugins_.push_back(event_plugin(*this, events_));
}

// By now the derived host is gone and deliver_event() has no body, so a derived class stops
// serving in its own destructor as well.
HostCore::~HostCore() { stop_serving(); }

std::string HostCore::not_allowed(std::string_view command) {
  return "command " + std::string(command) + " not allowed";
}
std::string HostCore::not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }
std::string HostCore::not_supported(std::string_view command) {
  return std::string(command) + " is not supported by this shell";
}

Status HostCore::register_plugin(Plugin plugin) {
  for (const Plugin& existing : plugins_) {
    if (existing.name == plugin.name) return fail("plug-in " + plugin.name + " is already registered");
  }
  plugins_.push_back(std::move(plugin));
  return {};
}

void HostCore::set_command_handler(AppCommandHandler handler) { handler_ = std::move(handler); }
void HostCore::append_startup_script(std::string script) { startup_scripts_.push_back(std::move(script)); }
void HostCore::set_page_load_handler(PageLoadHandler handler) { page_load_handler_ = std::move(handler); }
void HostCore::set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }

void HostCore::spawn_blocking(std::function<void()> task) {
  if (pool_) pool_->submit(std::move(task));
}

void HostCore::post_to_main(std::function<void()> task) { queue_.post(std::move(task)); }

void HostCore::emit(std::string event, Json payload) { raise(std::move(event), std::move(payload), std::nullopt); }

void HostCore::raise(std::string event, Json payload, std::optional<std::string> target) {
  // Listeners are looked up when the task runs, so one added after the raise but before its turn
  // still gets the event.
  post_to_main([this, event = std::move(event), payload = std::move(payload), target = std::move(target)] {
    for (const EventListener& listener : events_.listeners(event, target)) {
      deliver_event(listener, Json{{"event", event}, {"id", listener.id}, {"payload", payload}});
    }
  });
}

void HostCore::invoke(std::string command, Json args, std::function<void(Result<Json>)> done) {
  // Arguments that are not an object, such as null or an array, become an empty object. `command`
  // is copied into the call because the responder needs it too.
  CommandCall call{command, args.is_object() ? std::move(args) : Json::object(), std::string(kMainLabel),
                   Responder(command, std::move(done))};
  post_to_main([this, call = std::move(call)]() mutable { dispatch(std::move(call), kPageOrigin); });
}

void HostCore::request_restart() {
  restart_ = true;
  quit();
}

bool HostCore::restart_requested() const { return restart_; }
const ShellConfig& HostCore::config() const { return config_; }

Status HostCore::run_setup_hook() {
  if (!setup_hook_) return {};
  try {
    return setup_hook_(*this);
  } catch (const std::exception& error) {
    return fail(std::string("setup hook failed: ") + error.what());
  }
}

void HostCore::stop_serving() {
  queue_.stop();
  // Runs the blocking work already handed over to its end; its replies find the queue stopped.
  if (pool_) pool_->shutdown();
}

void HostCore::dispatch(CommandCall call, std::string_view origin) {
  // Without a configured check every command is refused. The check precedes the lookup, so a
  // forbidden name gets the same answer whether or not it exists.
  if (!config_.check_command || !config_.check_command(call.name, call.window_label, origin)) {
    call.reply.reject(not_allowed(call.name));
    return;
  }
  if (call.name.starts_with(kPluginPrefix)) {
    // "plugin:a|b" leaves the key "a|b" with the bar at 1: plug-in "a", command "b". Without a bar
    // the whole key is the plug-in name and the command name is empty.
    std::string_view key = std::string_view(call.name).substr(kPluginPrefix.size());
    size_t bar = key.find('|');
    std::string_view plugin_name = key.substr(0, bar);
    std::string_view command_name = bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1);
    for (const Plugin& plugin : plugins_) {
      if (plugin.name != plugin_name) continue;
      for (const PluginCommand& command : plugin.commands) {
        if (command.name == command_name) {
          run_plugin_command(command, std::move(call));
          return;
        }
      }
    }
    // An unknown plug-in and an unknown command end here alike; a prefixed name never reaches the
    // application handler.
    call.reply.reject(not_supported(call.name));
    return;
  }
  bool handled = false;
  try {
    handled = handler_ && handler_(call);
  } catch (const std::exception& error) {
    call.reply.reject(error.what());
    return;
  }
  if (!handled) call.reply.reject(not_found(call.name));
}

void HostCore::run_plugin_command(const PluginCommand& command, CommandCall call) {
  // Copies the command's function, so a run on the pool does not depend on the reference into
  // `plugins_`. A thrown std::exception becomes a failed result and is replied like any other.
  auto run = [this, body = command.run](const CommandCall& call) -> Result<Json> {
    try {
      return body(PluginCall{*this, call.name, call.window_label, call.args});
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  };
  // A sync command holds up the main queue until it returns; any other kind runs on the pool and
  // replies from that thread.
  if (command.kind == CommandKind::sync) {
    call.reply.reply(run(call));
    return;
  }
  spawn_blocking([run = std::move(run), call = std::move(call)] { call.reply.reply(run(call)); });
}

}  // namespace pos::webshell
