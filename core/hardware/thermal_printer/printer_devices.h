#pragma once
// What the receipt-printer plug-in reaches on the machine: the hardware handle (print server,
// serial ports, sleeps, the standard-error sink and the device write limit) and the folder of USB
// printer device files, so that tests hand in fakes and a private folder.
#include <filesystem>

#include "core/hardware/hardware_handle.h"

namespace pos::thermal_printer {

struct PrinterDevices {
  HardwareHandle hardware;  // its spooler and serial_ports are never null
  std::filesystem::path usb_device_dir = "/dev/usb";  // its lp* files are USB printers
};

// CUPS, libserialport, /dev/usb, real sleeps and stderr.
PrinterDevices system_printer_devices();

}  // namespace pos::thermal_printer
