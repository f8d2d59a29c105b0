#pragma once
// What the receipt-printer plug-in reaches on the machine, gathered in one record so that tests
// hand in fakes: the print server, the serial ports, the folder of USB printer device files, a
// sleep and the standard-error sink.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace pos::platform {
class Spooler;
class SerialPortEnumerator;
}  // namespace pos::platform

namespace pos::platform::thermal_printer {

struct PrinterDevices {
  Spooler* spooler = nullptr;                  // never null
  SerialPortEnumerator* serial_ports = nullptr;  // never null
  std::filesystem::path usb_device_dir = "/dev/usb";  // its lp* files are USB printers
  std::function<void(std::chrono::milliseconds)> sleep;
  // One line for the process's standard error stream, without its line feed.
  std::function<void(const std::string&)> error_line;
  // How long one job may take to write to a serial port or a device file.
  std::chrono::milliseconds device_write_limit{3000};
};

// CUPS, libserialport, /dev/usb, real sleeps and stderr.
PrinterDevices system_printer_devices();

}  // namespace pos::platform::thermal_printer
