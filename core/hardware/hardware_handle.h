#pragma once
// What the hardware operations need of the running shell, gathered in one record so that tests
// hand in fakes: the data folder, the print server, the serial ports, the window host, a sleep
// and the standard-error sink.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/hardware/printing.h"
#include "core/hardware/serial_ports.h"
#include "core/hardware/window_host.h"

namespace pos {

struct HardwareHandle {
  // The application data directory; absent when the shell cannot name one (log lines are then
  // skipped).
  std::optional<std::filesystem::path> app_data_dir;
  // Never null in a handle that prints or detects.
  Spooler* spooler = nullptr;
  PrinterQuery* printer_query = nullptr;
  SerialPortEnumerator* serial_ports = nullptr;
  // Null until the shell has a window system to offer.
  WindowHost* windows = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep;
  // How long one serial job may take to write.
  std::chrono::milliseconds serial_write_limit{kSerialTimeoutMs};
  // One line for the process's standard error stream, without its line feed.
  std::function<void(const std::string&)> error_line;
};

// The handle of the running till: the system's data folder, CUPS, libserialport, real sleeps and
// stderr; `windows` comes from the shell.
HardwareHandle make_system_hardware_handle(WindowHost* windows);

// One INFO line with target "command" under the handle's data folder; skipped without one.
void log_hardware_command(const HardwareHandle& handle, std::string_view message);

}  // namespace pos
