#pragma once
// The plug-ins every host carries: "app" (the application's name, version and identifier) and
// "event" (the page's listeners and the events it raises). Internal to the shell.
#include "platform/webshell/commands.h"
#include "platform/webshell/event_hub.h"
#include "platform/webshell/shell_config.h"

namespace pos::webshell {

class HostCore;

Plugin app_plugin(const ShellConfig& config);
// Listeners live in `events`; emit and emit_to raise through the host.
Plugin event_plugin(HostCore& host, EventHub& events);

}  // namespace pos::webshell
