#pragma once
// The receipt printers the till can reach: the print server's own queues (no PDF, fax or XPS
// queues), the serial ports and the USB printer device files. A source that cannot be read only
// shortens the list.
#include <string>
#include <string_view>
#include <vector>

#include "core/hardware/thermal_printer/printer_devices.h"

namespace pos::thermal_printer {

enum class PrinterSource { Queue, SerialPort, DeviceFile };

struct PrinterEntry {
  std::string name;            // what a print job names
  std::string interface_type;  // "USB", "NETWORK", "SERIAL" or "CUPS"
  std::string identifier;      // device URI, host or device path
  std::string status;
  PrinterSource source = PrinterSource::Queue;
  bool accepting = true;  // a queue the server takes new jobs for; devices always
};

// The server's default queue first, the other queues in the server's order, then serial ports,
// then device files by name: the first entry is the printer a till with none chosen prints to.
std::vector<PrinterEntry> list_printers(const PrinterDevices& devices);

struct QueueLink {
  std::string interface_type;
  std::string identifier;
};

// By the queue's device URI: usb: is "USB" (the URI); socket:, ipp:, ipps: and lpd: are
// "NETWORK" (the host); serial: is "SERIAL" (the device path); anything else "CUPS" (the URI).
QueueLink classify_device_uri(std::string_view uri);

}  // namespace pos::thermal_printer
