#pragma once
// The page's application commands: one table of the 27 names with their kind, their arguments and
// their bodies, and the one handler the shell hands every application call to.
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "core/hardware/hardware_handle.h"
#include "desktop/api_health_check.h"
#include "desktop/webshell/commands.h"

namespace pos {

struct CommandBridge {
  // Runs an asynchronous command on the shell's blocking pool.
  std::function<void(std::function<void()>)> spawn_blocking;
  // The shell's handle for the hardware commands; its `app_data_dir` is the application data
  // directory every body that needs one uses.
  HardwareHandle hardware;
  std::chrono::milliseconds health_time_limit = kApiHealthTimeLimit;
};

// True when `call.name` is one of the 27 commands (exactly, case-sensitive), whatever the reply;
// false, without replying, otherwise. Arguments are read in the table's order and the first
// missing or mistyped one is answered with an argument error naming the command and the key; the
// body then does not run. Synchronous commands reply before this returns; asynchronous ones reply
// from `bridge.spawn_blocking`, so `bridge` must outlive the tasks it starts.
bool desktop_invoke_handler(const CommandBridge& bridge, const webshell::CommandCall& call);

// The 27 names in the table's order.
std::vector<std::string_view> desktop_command_names();

}  // namespace pos
