#pragma once
// The printer ports a settings screen can offer: the machine's serial ports and the print
// server's queues, sorted by port.
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/hardware/hardware_handle.h"

namespace pos {

struct DetectedPrinter {
  std::string port;  // the value to store as printerPort
  std::string description;

  bool operator==(const DetectedPrinter&) const = default;
};

// Logs "detect_printers", lists the serial ports, then the printer query's queues, sorts them by
// port (bytes, stable) and drops an entry equal to the one before it. Never fails: a failing
// source only shortens the list. Blocks on the print server: run it on a worker thread.
std::vector<DetectedPrinter> probe_printers(const HardwareHandle& handle);

// [{"port", "description"}, …]
OrderedJson detected_printers_json(const std::vector<DetectedPrinter>& printers);

// "USB (VID:1a86 PID:7523 — product)", "PCI Serial", "Bluetooth" or "Serial port".
std::string serial_port_description(const SerialPortInfo& port);
// The entries of the printer query's output; none when it is not JSON.
std::vector<DetectedPrinter> printers_from_query_output(std::string_view output);

}  // namespace pos
