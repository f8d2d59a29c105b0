#pragma once
// The plug-ins every host carries: "app" (the application's name, version and identifier) and
// "event" (the page's listeners and the events it raises). Internal to the shell.
#include "desktop/webshell/commands.h"
#include "desktop/webshell/event_hub.h"
#include "desktop/webshell/shell_config.h"

namespace pos::webshell {

class HostCore;

Plugin app_plugin(const ShellConfig& config);
// Listeners live in `events`; emit and emit_to raise through the host.
Plugin event_plugin(HostCore& host, EventHub& events);

}  // namespace pos::webshell
