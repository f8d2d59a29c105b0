/*
 * Fills the handle with the real system services that the printing and detection code calls
 * through it, and writes the command log line under the handle's data folder.
 */
#include "core/hardware/hardware_handle.h"

#include <cstdio>
#include <thread>

#include "core/app/file_log.h"
#include "platform/app_paths.h"

namespace pos {

HardwareHandle make_system_hardware_handle(WindowHost* windows) {
  HardwareHandle handle;
  handle.app_data_dir = platform::application_data_dir();
  // The handle only borrows these services and the window host; it never deletes them.
  handle.spooler = &system_spooler();
  handle.printer_query = &system_printer_query();
  handle.serial_ports = &system_serial_ports();
  handle.windows = windows;
  handle.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  handle.error_line = [](const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  return handle;
}

void log_hardware_command(const HardwareHandle& handle, std::string_view message) {
  if (!handle.app_data_dir) return;
  append_log_line(*handle.app_data_dir, "INFO", "command", message);
}

}  // namespace pos
