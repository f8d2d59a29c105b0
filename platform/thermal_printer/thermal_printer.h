#pragma once
// The receipt-printer plug-in "thermal-printer": the page's print jobs become ESC/POS bytes and
// go to a printer the till can reach. Its three commands take the argument object the page sends
// and answer a JSON value or one rejection text. Each blocks on devices and the network, so the
// shell runs them on its bounded pool of blocking workers, never on the window's thread.
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "platform/thermal_printer/printer_devices.h"

namespace pos::platform::thermal_printer {

inline constexpr std::string_view kPluginName = "thermal-printer";

struct CommandAnswer {
  bool ok = true;
  nlohmann::json value;  // the answer when ok
  std::string error;     // the rejection text otherwise
};

// No arguments. A JSON array of {name, interface_type, identifier, status}.
CommandAnswer list_thermal_printers(const PrinterDevices& devices, const nlohmann::json& args);
// `printJobRequest`: the job. null once the printer took every byte.
CommandAnswer print_thermal_printer(const PrinterDevices& devices, const nlohmann::json& args);
// `printTestRequest`: `printer_info` (a job, printed as it is) and the booleans `include_text`,
// `include_text_styles`, `include_alignment`, `include_separators`, `include_qr`, `cut_paper` and
// `test_feed`, which change nothing. null once printed.
CommandAnswer test_thermal_printer(const PrinterDevices& devices, const nlohmann::json& args);

struct PluginCommand {
  std::string_view name;
  CommandAnswer (*run)(const PrinterDevices& devices, const nlohmann::json& args);
};

// The plug-in's commands; there is no "ping".
std::span<const PluginCommand> plugin_commands();

}  // namespace pos::platform::thermal_printer
