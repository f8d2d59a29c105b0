#pragma once
// Finished printer bytes to the printer a job names, over the till's printer roads.
#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/hardware/thermal_printer/printer_devices.h"

namespace pos::thermal_printer {

inline constexpr uint16_t kDefaultNetworkPrinterPort = 9100;

// "socket://host[:port]" (port 9100 when absent) takes the network road with its three attempts;
// a listed print server queue gets a raw job; a listed serial port takes the serial road (9600
// 8N1; one that does not open fails, nothing goes to another printer); a listed USB device file is
// written directly. Any other name is refused with "Printer <name> was not found". Blocks: call
// it from a worker thread.
Status send_to_printer(const PrinterDevices& devices, const std::string& printer,
                     std::span<const uint8_t> bytes);

struct PrinterCheck {
  bool found = false;  // the name is a network address or a listed printer
  bool ready = false;  // and it would take a job now
};

// Whether `printer` is there without printing on it: a network printer accepts a connection, a
// listed queue accepts jobs and is not stopped, a serial port opens as a serial line, a USB
// device file opens for writing. Blocks like a print: call it from a worker thread.
PrinterCheck check_printer(const PrinterDevices& devices, const std::string& printer);

}  // namespace pos::thermal_printer
