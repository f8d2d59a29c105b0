/*
 * Implements the commands that the shell itself offers to the page: application facts, event
 * listening and raising, and restart. Each handler checks its arguments first and returns an error
 * that names the bad one, so nothing reaches the hub or the host until the whole call is valid.
 * Listening goes to the event hub under the calling window's label, while raising goes through the
 * host.
 */
#include "desktop/webshell/builtin_plugins.h"

#include <cmath>
#include <limits>
#include <optional>

#include "desktop/webshell/host_core.h"

namespace pos::webshell {
namespace {

// Reads the number as a double, so 5 and 5.0 are both accepted, while 2.5, -1 and anything above
// 4294967295 are refused. The range check also keeps the final cast well defined.
Result<uint64_t> arg_id(const PluginCall& call, std::string_view key) {
  const Json* value = arg_optional(call, key);
  if (!value || !value->is_number()) return invalid_arg(call, key, "a whole number");
  double number = value->get<double>();
  // Written as a negated comparison so that NaN, which fails every ordering test, is refused as
  // well.
  if (!(number >= 0) || number != std::floor(number) || number > static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return invalid_arg(call, key, "a whole number");
  }
  return static_cast<uint64_t>(number);
}

Result<std::string> arg_event_name(const PluginCall& call) {
  Result<std::string> name = arg_string(call, "event");
  if (name && name->empty()) return invalid_arg(call, "event", "a non-empty event name");
  return name;
}

// emit_to's target: a window label, or an object naming one ({"kind": ..., "label": ...}); the
// kinds "Any" and "App" reach every window.
Result<std::optional<std::string>> arg_target(const PluginCall& call) {
  // An empty optional means every window. The kind is looked at before the label, so {"kind":
  // "Any", "label": "main"} still reaches all of them; other kinds fall through to the label. A
  // missing target is an error and does not turn into a broadcast.
  const Json* target = arg_optional(call, "target");
  if (target && target->is_string()) return std::optional<std::string>(target->get<std::string>());
  if (target && target->is_object()) {
    auto kind = target->find("kind");
    if (kind != target->end() && kind->is_string() && (*kind == "Any" || *kind == "App")) {
      return std::optional<std::string>();
    }
    auto label = target->find("label");
    if (label != target->end() && label->is_string()) return std::optional<std::string>(label->get<std::string>());
  }
  return invalid_arg(call, "target", "a window label");
}

// Holds references only, so the host and the hub must outlive the plug-in whose handlers share
// this object.
class EventCommands {
 public:
  EventCommands(HostCore& host, EventHub& events) : host_(host), events_(events) {}

  Result<Json> listen(const PluginCall& call) {
    Result<std::string> event = arg_event_name(call);
    if (!event) return std::move(event).error();
    Result<uint64_t> handler = arg_id(call, "handler");
    if (!handler) return std::move(handler).error();
    // The window label comes from the call, not from the page's arguments, so a listener is
    // registered for the window that asked. The hub's return value becomes the reply.
    return Json(events_.listen(*event, call.window_label, *handler));
  }

  Result<Json> unlisten(const PluginCall& call) {
    Result<std::string> event = arg_event_name(call);
    if (!event) return std::move(event).error();
    Result<uint64_t> id = arg_id(call, "eventId");
    if (!id) return std::move(id).error();
    events_.unlisten(*event, *id, call.window_label);
    return Json(nullptr);
  }

  // Serves both emit and emit_to. Without `targeted`, a target in the arguments is ignored and the
  // event goes out with none; a missing payload is sent as null.
  Result<Json> emit(const PluginCall& call, bool targeted) {
    Result<std::string> event = arg_event_name(call);
    if (!event) return std::move(event).error();
    std::optional<std::string> target;
    if (targeted) {
      Result<std::optional<std::string>> named = arg_target(call);
      if (!named) return std::move(named).error();
      target = std::move(*named);
    }
    const Json* payload = arg_optional(call, "payload");
    Json message_payload = payload ? *payload : Json(nullptr);
    host_.raise(std::move(*event), std::move(message_payload), std::move(target));
    return Json(nullptr);
  }

 private:
  HostCore& host_;
  EventHub& events_;
};

}  // namespace

Plugin app_plugin(const ShellConfig& config) {
  // The text is copied into the handler, so the config need not outlive the plug-in.
  auto constant = [](std::string text) {
    return [text = std::move(text)](const PluginCall&) -> Result<Json> { return Json(text); };
  };
  return Plugin{"app",
                {
                    {"name", CommandKind::sync, constant(config.product_name)},
                    {"version", CommandKind::sync, constant(config.version)},
                    {"identifier", CommandKind::sync, constant(config.identifier)},
                }};
}

Plugin event_plugin(HostCore& host, EventHub& events) {
  // Each of the four handlers holds a share, so the object lives until the last of them is gone.
  auto commands = std::make_shared<EventCommands>(host, events);
  return Plugin{"event",
                {
                    {"listen", CommandKind::sync, [commands](const PluginCall& call) { return commands->listen(call); }},
                    {"unlisten", CommandKind::sync,
                     [commands](const PluginCall& call) { return commands->unlisten(call); }},
                    {"emit", CommandKind::sync,
                     [commands](const PluginCall& call) { return commands->emit(call, false); }},
                    {"emit_to", CommandKind::sync,
                     [commands](const PluginCall& call) { return commands->emit(call, true); }},
                }};
}

Plugin process_plugin() {
  return Plugin{"process",
                {{"restart", CommandKind::sync, [](const PluginCall& call) -> Result<Json> {
                    // The null reply says only that the restart was requested, not that it has
                    // happened.
                    call.host.request_restart();
                    return Json(nullptr);
                  }}}};
}

}  // namespace pos::webshell
