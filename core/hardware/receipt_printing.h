#pragma once
// Raw receipt bytes (ESC/POS, built by the caller) to the till's configured printer, passed on
// unchanged over the printer roads: a network printer, or a serial port with the print server as
// fallback. Blocks on the network or a device: call it from a worker thread only.
#include <cstdint>
#include <span>

#include "core/base/result.h"
#include "core/hardware/hardware_handle.h"
#include "platform/printer_roads.h"

namespace pos {

inline constexpr const char* kDefaultPrinterAddress = "192.168.1.100";

// Logs "print_receipt bytes=<n>", reads the current configuration and takes its road:
// exactly "Network" selects the network printer, any other connection type the serial port.
Status send_receipt_to_printer(const HardwareHandle& handle, std::span<const uint8_t> bytes);

}  // namespace pos
