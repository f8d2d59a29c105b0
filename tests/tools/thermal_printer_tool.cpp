// Runs one command of the thermal-printer plug-in, as the shell would, for tests and for the
// browser harness's fake command bridge.
//
// Standard input: {"command": "print_thermal_printer", "args": {"printJobRequest": {...}}}
// ("plugin:thermal-printer|print_thermal_printer" works as the command too).
// Standard output: {"ok": true, "value": <answer>} and exit code 0, or
// {"ok": false, "error": "<rejection text>"} and exit code 1; 2 when the input is unusable.
//
// It reaches the machine's own devices: set CUPS_SERVER to a socket that does not exist to keep
// the print server out, and THERMAL_PRINTER_USB_DIR to a folder of stand-in lp* files.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "core/hardware/thermal_printer/thermal_printer.h"

namespace {

using nlohmann::json;
namespace thermal = pos::thermal_printer;

int answer(const pos::Result<json>& result) {
  json out = result ? json{{"ok", true}, {"value", *result}}
                    : json{{"ok", false}, {"error", result.error().message}};
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  return result ? 0 : 1;
}

}  // namespace

int main() {
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  json call = json::parse(input, nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
      !call["command"].is_string()) {
    std::cerr << "expected {\"command\": \"...\", \"args\": {...}} on standard input\n";
    return 2;
  }
  std::string command = call["command"].get<std::string>();
  const std::string prefix = "plugin:" + std::string(thermal::kPluginName) + "|";
  if (command.rfind(prefix, 0) == 0) command.erase(0, prefix.size());
  json args = call.contains("args") ? call["args"] : json::object();

  thermal::PrinterDevices devices = thermal::system_printer_devices();
  if (const char* usb_dir = std::getenv("THERMAL_PRINTER_USB_DIR")) devices.usb_device_dir = usb_dir;
  for (const auto& known : thermal::plugin_commands()) {
    if (known.name == command) return answer(known.run(devices, args));
  }
  return answer(pos::fail("command " + command + " not found"));
}
