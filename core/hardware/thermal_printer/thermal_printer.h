#pragma once
// The receipt-printer plug-in "thermal-printer": the page's print jobs become ESC/POS bytes and
// go to a printer the till can reach. Its commands take the argument object the page sends
// and answer a JSON value, or fail with the one rejection text the page shows. Each blocks on
// devices and the network, so the shell runs them on its bounded pool of blocking workers, never
// on the window's thread.
#include <span>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/hardware/thermal_printer/printer_devices.h"

namespace pos::thermal_printer {

inline constexpr std::string_view kPluginName = "thermal-printer";

// No arguments. A JSON array of {name, interface_type, identifier, status}.
Result<Json> list_thermal_printers(const PrinterDevices& devices, const Json& args);
// `printer`: a name as a job gives it. {found, ready}: whether it is a printer the till can
// reach, and whether it would take a job now; nothing is printed.
Result<Json> check_thermal_printer(const PrinterDevices& devices, const Json& args);

// `printJobRequest`: the job. null once the printer took every byte.
Result<Json> print_thermal_printer(const PrinterDevices& devices, const Json& args);
// `printTestRequest`: `printer_info` (a job, printed as it is) and the booleans `include_text`,
// `include_text_styles`, `include_alignment`, `include_separators`, `include_qr`, `cut_paper` and
// `test_feed`, which change nothing. null once printed.
Result<Json> test_thermal_printer(const PrinterDevices& devices, const Json& args);

struct PluginCommand {
  std::string_view name;
  Result<Json> (*run)(const PrinterDevices& devices, const Json& args);
};

// The plug-in's commands in the order the shell registers them; there is no "ping".
std::span<const PluginCommand> plugin_commands();

}  // namespace pos::thermal_printer
